#pragma once

#include "base/console.h"
#include "loader/loader.h"

namespace engine {

// Which of its ports the chip's ROM loader talks on, in the chip's own words.
enum class ChipPort { Unknown, Uart, UsbSerialJtag };

// Reads the port number the ROM keeps in its UART device record (3: its own
// USB-Serial/JTAG). Unknown where the chip does not say: READ_REG refused
// (Secure Download Mode refuses it; a caller that knows so beforehand skips
// this) or not answered. Prints the answer in verbose mode.
ChipPort readChipPort(Loader& loader, const Console& console);

// The chip's answer where it gave one; otherwise the port's own hint (its USB
// vendor id), which is all there is before connecting.
bool overUsbSerialJtag(ChipPort answer, bool vendorIdHint);

} // namespace engine
