#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One serial port as the system reports it.
struct SerialPortEntry {
    QString name; // as a user types it: "COM3", "/dev/ttyUSB0"
    std::optional<quint16> usb_vendor_id;
    std::optional<quint16> usb_product_id = std::nullopt;
};

// Lists the serial ports present now; handed to App so tests can script it.
using PortEnumerator = std::function<QList<SerialPortEntry>()>;

// The system's serial ports, in the enumerator's order.
QList<SerialPortEntry> system_serial_ports();

// A port an ESP32-C3 board shows up as: the chip's own USB-Serial/JTAG, or
// one of the USB-to-UART bridges boards carry (Silicon Labs, WCH, FTDI,
// Prolific).
bool is_board_port(const SerialPortEntry& port);

// The board ports among `ports`, in preferred_port_order's order.
QStringList board_ports(const QList<SerialPortEntry>& ports);

// Port names in the order the tool prefers them: the chip's own USB port,
// then other USB adapters, then legacy built-in ports; stable within a group.
QStringList preferred_port_order(const QList<SerialPortEntry>& ports);
