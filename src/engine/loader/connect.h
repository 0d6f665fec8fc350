#pragma once

#include "base/console.h"
#include "base/write_flash_args.h"
#include "link/reset.h"
#include "loader/loader.h"

namespace engine {

// Resets the chip into its loader and syncs with it: up to seven attempts,
// each with the next reset sequence and five SYNC tries, about six seconds
// when nothing answers. Throws FatalError with esptool's wording on failure.
void connectToChip(Loader& loader, ResetDriver& reset, BeforeConnect before, const Console& console);

} // namespace engine
