/*
 * Lists the system's serial ports, tells by USB vendor id which ones may carry a board, and orders
 * names by likelihood. Recognition and ordering are separate: preferred_port_order keeps every
 * port it is given, while board_ports filters first and then orders.
 */
#include "port_list.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

constexpr quint16 ESPRESSIF_USB_VENDOR_ID = 0x303A;
constexpr std::array<quint16, 4> BRIDGE_USB_VENDOR_IDS = {
    0x10C4, // Silicon Labs CP210x
    0x1A86, // WCH CH340/CH343
    0x0403, // FTDI
    0x067B, // Prolific PL2303
};

// Lower sorts first: native USB, then any other USB vendor, even one missing from the bridge list,
// then ports without a vendor id.
int preference_group(const SerialPortEntry& port)
{
    if (!port.usb_vendor_id)
        return 2;
    return *port.usb_vendor_id == ESPRESSIF_USB_VENDOR_ID ? 0 : 1;
}

QString device_name(const QSerialPortInfo& info)
{
#ifdef Q_OS_WIN
    return info.portName(); // "COM3"; systemLocation() would be "\\.\COM3"
#else
    return info.systemLocation();
#endif
}

} // namespace

QList<SerialPortEntry> system_serial_ports()
{
    QList<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry{device_name(info), std::nullopt};
        // Asked first because the identifier reads as 0 when absent; the empty optional keeps
        // "unknown" apart from a real id.
        if (info.hasVendorIdentifier())
            entry.usb_vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.usb_product_id = info.productIdentifier();
        ports.append(entry);
    }
    return ports;
}

// A USB port with an unlisted vendor is not recognised, nor is a port without a vendor id.
bool is_board_port(const SerialPortEntry& port)
{
    if (!port.usb_vendor_id)
        return false;
    const quint16 vendor = *port.usb_vendor_id;
    return vendor == ESPRESSIF_USB_VENDOR_ID
        || std::find(BRIDGE_USB_VENDOR_IDS.begin(), BRIDGE_USB_VENDOR_IDS.end(), vendor) != BRIDGE_USB_VENDOR_IDS.end();
}

QStringList board_ports(const QList<SerialPortEntry>& ports)
{
    QList<SerialPortEntry> boards;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(boards), is_board_port);
    return preferred_port_order(boards);
}

QStringList preferred_port_order(const QList<SerialPortEntry>& ports)
{
    QList<SerialPortEntry> sorted = ports;
    // Stable, so ports of one group keep the order they came in. COM1 without an id, COM3 with
    // 0x10C4 and COM5 with 0x303A come out as COM5, COM3, COM1.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return preference_group(a) < preference_group(b);
    });
    QStringList names;
    names.reserve(sorted.size());
    for (const SerialPortEntry& port : sorted)
        names.append(port.name);
    return names;
}
