// Alone in this file: <asm/termbits.h> defines its own struct termios and
// clashes with <termios.h>.
#include "arbitrary_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace simclient {

bool setArbitrarySpeed(int fd, std::uint32_t baud)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Both directions at the same rate: clear the input rate bits as well.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace simclient
