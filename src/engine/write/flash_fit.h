#pragma once

#include "write/write_flash.h"

#include <cstdint>
#include <vector>

namespace engine {

// The images against the flash the board really carries (its size from the
// JEDEC ID our flasher read), before anything is erased: a write past the
// end of a smaller flash wraps to its start, over the bootloader. A flash
// ID that tells no size checks nothing. Throws FatalError.
void checkImagesFitBoardFlash(const std::vector<PreparedImage>& images, std::uint32_t flashId);

} // namespace engine
