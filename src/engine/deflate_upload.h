#pragma once

#include "console.h"
#include "image.h"
#include "loader.h"

#include <cstdint>

namespace engine {

struct UploadSettings {
    // The compressed block size to ask the ROM for first.
    std::uint32_t blockSize = 0x1800;
    // New BEGINs after a lost reply or a refused block before giving up.
    int maxRecoveries = 3;
};

struct UploadResult {
    qsizetype compressedSize = 0; // of the first, whole-image stream
    std::uint32_t blockSize = 0;  // what the ROM took
    int recoveries = 0;
};

// Writes one prepared image with FLASH_DEFL_BEGIN/DATA. A block the ROM
// refuses or does not acknowledge is never sent again (its sequence number
// may be used up): the rest of the image goes again under a new BEGIN, as a
// fresh stream, from a sector the ROM has certainly written up to.
UploadResult uploadCompressed(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console);

} // namespace engine
