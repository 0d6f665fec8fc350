#pragma once

#include "base/console.h"
#include "loader/loader.h"

#include <cstdint>

namespace engine {

// SPI_ATTACH and SPI_SET_PARAMS: the flash attached with its default mode
// and told its size. `sizeKept`: the size is the usual module's, not one the
// user named.
void attachFlash(Loader& loader, std::uint32_t flashSize, bool sizeKept, const Console& console);

} // namespace engine
