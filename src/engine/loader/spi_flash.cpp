/*
 * Attaches the flash, then describes its geometry to the loader, in that order, with progress
 * lines on the console.
 */
#include "loader/spi_flash.h"

namespace engine {

using protocol::Op;

void attachFlash(Loader& loader, std::uint32_t flashSize, bool sizeKept, const Console& console)
{
    console.line(QStringLiteral("Enabling default SPI flash mode..."));
    loader.request(Op::SpiAttach, protocol::words({0, 0}), QStringLiteral("attach SPI flash"));
    console.line(QStringLiteral("Configuring flash size..."));
    if (sizeKept)
        console.line(QStringLiteral("Note: In case of failure, please set a specific flash size."));
    // After the flash size come the 64 KB block, 4 KB sector and 256-byte page, the same units the
    // erase and program estimates count in.
    loader.request(Op::SpiSetParams, protocol::words({0, flashSize, 0x10000, 0x1000, 0x100, 0xFFFF}),
        QStringLiteral("set SPI flash parameters"));
}

} // namespace engine
