#include "esp32c3sim/line/pty_port.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "esp32c3sim/line/line_speed.h"

namespace esp32c3sim {

namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

PtyPort::PtyPort()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        throwErrno("posix_openpt");
    try {
        if (::grantpt(master_) != 0)
            throwErrno("grantpt");
        if (::unlockpt(master_) != 0)
            throwErrno("unlockpt");
        std::array<char, 128> name{};
        if (::ptsname_r(master_, name.data(), name.size()) != 0)
            throwErrno("ptsname_r");
        devicePath_ = name.data();
        heldSlave_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (heldSlave_ < 0)
            throwErrno("open pty slave");
        termios attributes{};
        if (::tcgetattr(heldSlave_, &attributes) != 0)
            throwErrno("tcgetattr");
        ::cfmakeraw(&attributes);
        ::cfsetspeed(&attributes, B115200);
        if (::tcsetattr(heldSlave_, TCSANOW, &attributes) != 0)
            throwErrno("tcsetattr");
        const int flags = ::fcntl(master_, F_GETFL);
        if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
            throwErrno("fcntl O_NONBLOCK");
    } catch (...) {
        close();
        throw;
    }
}

PtyPort::~PtyPort()
{
    close();
}

PtyPort::ReadStatus PtyPort::read(std::span<std::uint8_t> buffer, std::size_t& count)
{
    count = 0;
    if (master_ < 0)
        return ReadStatus::Closed;
    const ssize_t got = ::read(master_, buffer.data(), buffer.size());
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return ReadStatus::Data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return ReadStatus::NoData;
    // With our slave descriptor held this should not happen; if it does, the
    // host may still come back, so it is not fatal.
    return ReadStatus::HungUp;
}

std::size_t PtyPort::write(std::span<const std::uint8_t> bytes)
{
    if (master_ < 0)
        return 0;
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::optional<std::uint32_t> PtyPort::hostBaud() const
{
    return readLineSpeed(heldSlave_);
}

void PtyPort::close()
{
    if (heldSlave_ >= 0)
        ::close(heldSlave_);
    if (master_ >= 0)
        ::close(master_);
    heldSlave_ = -1;
    master_ = -1;
}

} // namespace esp32c3sim
