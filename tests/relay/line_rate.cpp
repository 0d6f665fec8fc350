// Alone in this file: <asm/termbits.h> clashes with <termios.h>.
#include "line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace relay {

std::optional<std::uint32_t> readLineRate(int fd)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    return settings.c_ospeed;
}

bool setLineRate(int fd, std::uint32_t rate)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace relay
