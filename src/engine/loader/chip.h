#pragma once

#include "base/console.h"
#include "loader/loader.h"

namespace engine {

// Identifies the chip (GET_SECURITY_INFO's chip id, the magic register where
// that command gets no answer) and prints its lines from the eFuses. Another
// chip is a fatal error; `--force` does not lift it.
void checkChip(Loader& loader, const QString& chipArgument, const Console& console);

// Over the chip's own USB port its watchdogs keep running and would reset it
// in the middle of a write.
void disableUsbWatchdogs(Loader& loader);

} // namespace engine
