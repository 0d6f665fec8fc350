#pragma once

#include <cstdint>
#include <optional>

namespace esp32c3sim {

// The rate the host set on its end of a pseudo-terminal. termios settings
// belong to the terminal, not to a descriptor, so any descriptor of the slave
// side reads what the host chose, whether as a Bxxx constant or as an
// arbitrary rate (BOTHER). Empty when unreadable or zero.
std::optional<std::uint32_t> readLineSpeed(int slaveFd);

// Whether a UART at `chipBaud` makes sense of bytes sent at `hostBaud`: it
// samples mid-bit, and a few percent off slips the sampling point out of the
// last bits of each character.
bool lineSpeedsAgree(std::uint32_t hostBaud, std::uint32_t chipBaud);

} // namespace esp32c3sim
