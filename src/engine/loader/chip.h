#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "loader/security_info.h"

namespace engine {

// Identifies the chip (GET_SECURITY_INFO's chip id, the magic register where
// that command gets no answer) and prints its lines from the eFuses, and a
// "Security: ..." line naming what is on. In Secure Download Mode no
// register is read (the ROM refuses it): the chip is known by its id alone.
// Another chip is a fatal error; `--force` does not lift it. Returns the
// security state, all off where the chip does not tell it.
SecurityInfo checkChip(Loader& loader, const QString& chipArgument, const Console& console);

// Over the chip's own USB port its watchdogs keep running and would reset it
// in the middle of a write.
void disableUsbWatchdogs(Loader& loader);

} // namespace engine
