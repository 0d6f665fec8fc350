/*
 * Asks the chip's ROM which port it talks on and settles whether that is USB-Serial/JTAG. A lost
 * or refused read becomes Unknown, and only then does the vendor id hint decide.
 */
#include "loader/chip_port.h"

#include "loader/esp32c3.h"
#include "loader/reply_time.h"

namespace engine {

using protocol::Op;

namespace {

constexpr int kAttempts = 2;

} // namespace

ChipPort readChipPort(Loader& loader, const Console& console)
{
    const std::uint32_t address = esp32c3::kRomPortNumberWord;
    // A reply lost on the line gets one more try: the answer decides the
    // watchdogs of a USB port that shows no vendor id.
    std::optional<protocol::Reply> reply;
    // A refusal is a reply too and ends the loop, so only a lost reply is asked for again. A chip
    // that answers nothing up to the worst case makes exchange() throw, which passes through here.
    for (int attempt = 1; attempt <= kAttempts && !reply; ++attempt)
        reply = loader.exchange(Op::ReadReg, protocol::words({address}), replytime::quick(),
            QStringLiteral("READ_REG of the ROM's port number"));
    if (!reply || !reply->ok()) {
        console.detail(QStringLiteral("The chip did not say which port it talks on (reading 0x%1 %2); going by the port's USB vendor id.")
                           .arg(address, 8, 16, QLatin1Char('0'))
                           .arg(!reply ? QStringLiteral("got no reply") : QStringLiteral("was refused %1").arg(protocol::describeFailure(*reply))));
        return ChipPort::Unknown;
    }
    // Only the low byte counts: a word of 0x00000103 gives 3, USB-Serial/JTAG. Any other number is
    // taken as a UART.
    const std::uint32_t number = reply->value & esp32c3::kRomPortNumberMask;
    const bool usb = number == esp32c3::kRomPortUsbSerialJtag;
    console.detail(QStringLiteral("The chip's ROM loader talks on %1 (port number %2 at 0x%3).")
                       .arg(usb ? QStringLiteral("its USB-Serial/JTAG port") : QStringLiteral("a UART"))
                       .arg(number)
                       .arg(address, 8, 16, QLatin1Char('0')));
    return usb ? ChipPort::UsbSerialJtag : ChipPort::Uart;
}

bool overUsbSerialJtag(ChipPort answer, bool vendorIdHint)
{
    switch (answer) {
    case ChipPort::UsbSerialJtag: return true;
    case ChipPort::Uart: return false;
    case ChipPort::Unknown: break;
    }
    return vendorIdHint;
}

} // namespace engine
