// Alone in this file: <asm/termbits.h> defines its own struct termios and
// clashes with <termios.h>.
#include "esp32c3sim/line/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace esp32c3sim {

namespace {
constexpr std::uint64_t kTolerancePercent = 3;
}

// TCGETS2 reports the rate as a number for Bxxx and BOTHER settings alike.
std::optional<std::uint32_t> readLineSpeed(int slaveFd)
{
    termios2 settings{};
    if (slaveFd < 0 || ::ioctl(slaveFd, TCGETS2, &settings) != 0 || settings.c_ospeed == 0)
        return std::nullopt;
    return settings.c_ospeed;
}

bool lineSpeedsAgree(std::uint32_t hostBaud, std::uint32_t chipBaud)
{
    const std::uint64_t difference = hostBaud > chipBaud ? hostBaud - chipBaud : chipBaud - hostBaud;
    return difference * 100 <= kTolerancePercent * chipBaud;
}

} // namespace esp32c3sim
