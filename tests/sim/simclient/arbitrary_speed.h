#pragma once

#include <cstdint>

namespace simclient {

// Puts an arbitrary line rate (BOTHER) on a terminal, the way hosts ask for
// rates that have no Bxxx constant. False if the terminal refused it.
bool setArbitrarySpeed(int fd, std::uint32_t baud);

} // namespace simclient
