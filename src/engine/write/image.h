#pragma once

#include "base/console.h"
#include "base/write_flash_args.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace engine {

// One file as it goes to the flash: padded to whole words, moved down to a
// sector start (with 0xFF in front) and, at 0x0, with the header patched.
struct FlashImage {
    QString path;
    std::uint32_t address = 0;
    qsizetype fileLength = 0;
    QByteArray data;
    QByteArray md5Hex; // lowercase, of `data`
};

// Reads the file; a missing, unreadable or empty file is a fatal error that
// names it.
FlashImage loadImage(const ImageArg& argument);

// Pads to whole words and moves the start down to a sector boundary; the ROM
// cannot begin a write elsewhere.
void alignImage(FlashImage& image);

// Patches the header from the flash settings when the image starts at the
// bootloader offset, then takes the MD5 of what will be written.
void finalizeImage(FlashImage& image, const WriteFlashArgs& args, const Console& console);

// The flash size the settings name; "keep" means the 4 MB of the usual module.
std::uint32_t flashSizeBytes(const QString& flashSize);

// The last byte the erase before writing the image reaches: the ROM erases
// whole sectors.
std::uint32_t lastErasedByte(const FlashImage& image);

// Throws esptool's "will not fit" error when the image runs past the flash.
void checkFits(const FlashImage& image, std::uint32_t flashSize);

} // namespace engine
