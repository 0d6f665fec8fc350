#pragma once

#include "args.h"
#include "console.h"
#include "loader.h"
#include "reset.h"

namespace engine {

// Resets the chip into its loader and syncs with it: up to seven attempts,
// each with the next reset sequence and five SYNC tries, about six seconds
// when nothing answers. Throws FatalError with esptool's wording on failure.
void connectToChip(Loader& loader, ResetDriver& reset, BeforeConnect before, const Console& console);

} // namespace engine
