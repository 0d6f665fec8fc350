#include "line_relay.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "line_rate.h"

namespace relay {

namespace {

constexpr std::size_t kCommandHeader = 8;
constexpr std::size_t kBlockHeader = 16;

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeRaw(int fd)
{
    termios attributes{};
    if (::tcgetattr(fd, &attributes) == 0) {
        ::cfmakeraw(&attributes);
        ::cfsetspeed(&attributes, B115200);
        ::tcsetattr(fd, TCSANOW, &attributes);
    }
}

} // namespace

LineRelay::LineRelay(const std::string& targetDevice, std::vector<Fault> faults)
    : faults_(std::move(faults))
{
    try {
        target_ = ::open(targetDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (target_ < 0)
            throwErrno("open " + targetDevice);
        makeRaw(target_);
        targetRate_ = 115200;
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throwErrno("posix_openpt");
        std::array<char, 128> name{};
        if (::ptsname_r(master_, name.data(), name.size()) != 0)
            throwErrno("ptsname_r");
        hostDevice_ = name.data();
        // Held open so the host may open and close its end at will, and so
        // the host's line rate can be read here.
        heldSlave_ = ::open(hostDevice_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (heldSlave_ < 0)
            throwErrno("open " + hostDevice_);
        makeRaw(heldSlave_);
    } catch (...) {
        stop();
        throw;
    }
    thread_ = std::thread([this] { run(); });
}

LineRelay::~LineRelay()
{
    stop();
}

void LineRelay::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&master_, &heldSlave_, &target_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::vector<std::uint8_t> LineRelay::commandsSeen() const
{
    const std::lock_guard lock(seenMutex_);
    return seen_;
}

void LineRelay::run()
{
    std::array<std::uint8_t, 4096> buffer{};
    while (!stopping_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {target_, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = ::read(master_, buffer.data(), buffer.size());
            if (got > 0) {
                followHostRate();
                for (const Piece& piece : hostSplitter_.feed(buffer.data(), static_cast<std::size_t>(got)))
                    fromHost(piece);
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t got = ::read(target_, buffer.data(), buffer.size());
            if (got > 0) {
                for (const Piece& piece : targetSplitter_.feed(buffer.data(), static_cast<std::size_t>(got)))
                    fromTarget(piece);
                passHeldEnd();
            }
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
            break; // the target went away
    }
}

bool LineRelay::matches(const Fault& fault, std::uint8_t opcode, unsigned count) const
{
    return fault.opcode == opcode && (fault.nth == Fault::kEvery || fault.nth == count);
}

void LineRelay::fromHost(const Piece& piece)
{
    if (!piece.packet || piece.packet->direction != 0) {
        writeAll(target_, piece.raw);
        return;
    }
    const std::uint8_t opcode = piece.packet->opcode;
    const unsigned count = ++counts_[opcode];
    {
        const std::lock_guard lock(seenMutex_);
        seen_.push_back(opcode);
    }
    Bytes wire = piece.raw;
    for (const Fault& fault : faults_) {
        if (!matches(fault, opcode, count))
            continue;
        switch (fault.kind) {
        case Fault::Kind::SwallowCommand:
            ++injected_;
            return;
        case Fault::Kind::SwallowReply:
            ++injected_;
            // SYNC is answered eight times over.
            swallows_.push_back({opcode, unanswered_[opcode], opcode == 0x08 ? 8u : 1u});
            break;
        case Fault::Kind::FlipBit:
            if (fault.bit / 8 < piece.packet->body.size()) {
                Bytes body = piece.packet->body;
                body[fault.bit / 8] ^= static_cast<std::uint8_t>(1u << (fault.bit % 8));
                wire = frameOf(body);
                ++injected_;
            }
            break;
        case Fault::Kind::CorruptBlock:
            if (piece.packet->body.size() > kCommandHeader + kBlockHeader) {
                Bytes body = piece.packet->body;
                body[kCommandHeader + kBlockHeader + (body.size() - kCommandHeader - kBlockHeader) / 2] ^= 0x01;
                wire = frameOf(body);
                ++injected_;
            }
            break;
        }
    }
    ++unanswered_[opcode];
    writeAll(target_, wire);
}

// Replies come in the order of their commands: the one to drop is the one
// after those still owed to earlier commands of the same opcode.
bool LineRelay::swallowReply(std::uint8_t opcode)
{
    for (auto swallow = swallows_.begin(); swallow != swallows_.end(); ++swallow) {
        if (swallow->opcode != opcode)
            continue;
        if (swallow->passFirst > 0) {
            --swallow->passFirst;
            return false;
        }
        if (--swallow->frames == 0)
            swallows_.erase(swallow);
        return true;
    }
    return false;
}

// A chip that ends a frame without a packet in it (our flasher's greeting)
// and then waits would otherwise never see that frame reach the host: the
// splitter holds its closing 0xC0 as a possible opening.
void LineRelay::passHeldEnd()
{
    if (!targetEndPassed_ && targetSplitter_.holdsLoneEnd()) {
        writeAll(master_, Bytes{0xC0});
        targetEndPassed_ = true;
    }
}

void LineRelay::fromTarget(const Piece& piece)
{
    Bytes raw = piece.raw;
    if (std::exchange(targetEndPassed_, false) && !raw.empty() && raw.front() == 0xC0)
        raw.erase(raw.begin());
    if (piece.packet && piece.packet->direction == 1) {
        const std::uint8_t opcode = piece.packet->opcode;
        const bool drop = swallowReply(opcode);
        if (unanswered_[opcode] > 0)
            --unanswered_[opcode];
        dropEmptyFrame_ = drop;
        if (drop)
            return;
    } else if (dropEmptyFrame_ && piece.raw.size() == 1 && piece.raw[0] == 0xC0) {
        return; // the empty frame that follows some replies goes with them
    } else {
        dropEmptyFrame_ = false;
    }
    writeAll(master_, raw);
}

// The target hears the host only at the host's own rate, as on a wire.
void LineRelay::followHostRate()
{
    const auto rate = readLineRate(heldSlave_);
    if (rate && *rate != 0 && *rate != targetRate_ && setLineRate(target_, *rate))
        targetRate_ = *rate;
}

bool LineRelay::writeAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size() && !stopping_) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 50);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

} // namespace relay
