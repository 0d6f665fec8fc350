/*
 * Talks to the ROM loader over a terminal device opened non-blocking, with poll() supplying the
 * waits. Incoming bytes gather in one buffer, which is either cut into frames for commands or
 * handed out raw as text or bytes; both ways consume the same buffer, so bytes taken by one are
 * lost to the other. Commands run one at a time: send, then read frames until a matching reply or
 * the deadline. Once the port is marked gone, reads stop waiting until it is opened again.
 */
#include "rom_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "arbitrary_speed.h"

namespace simclient {

namespace {

constexpr std::uint8_t kOpSync = 0x08;
constexpr std::uint8_t kOpReadReg = 0x0A;
constexpr std::uint8_t kOpFlashDeflBegin = 0x10;
constexpr std::uint8_t kOpFlashDeflData = 0x11;
constexpr std::uint8_t kOpSpiFlashMd5 = 0x13;

// Nothing means the rate has no constant here, which sends applyBaud() to the arbitrary-rate
// route; 74880 is such a rate.
std::optional<speed_t> standardSpeed(std::uint32_t baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    default: return std::nullopt;
    }
}

} // namespace

RomClient::RomClient(std::string devicePath)
    : devicePath_(std::move(devicePath))
{
    open();
}

RomClient::~RomClient()
{
    close();
}

void RomClient::open()
{
    // Opening again first releases the old descriptor, so this also serves as a reconnect.
    close();
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. With O_NONBLOCK
    // a full output queue shows as EAGAIN, which writeRaw() handles by polling.
    fd_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + devicePath_ + ": " + std::strerror(errno));
    termios attributes{};
    if (::tcgetattr(fd_, &attributes) == 0) {
        ::cfmakeraw(&attributes);
        ::tcsetattr(fd_, TCSANOW, &attributes);
    }
    if (!applyBaud()) {
        // Closed by hand because the destructor does not run when the constructor throws.
        close();
        throw std::runtime_error("cannot set " + devicePath_ + " to " + std::to_string(baud_) + " baud");
    }
    // State from the previous connection is dropped, so half a frame from before cannot join up
    // with new bytes.
    portGone_ = false;
    received_.clear();
}

bool RomClient::setBaud(std::uint32_t baud)
{
    baud_ = baud;
    // With the port closed the rate is only remembered, and open() applies it later.
    return fd_ < 0 || applyBaud();
}

bool RomClient::applyBaud()
{
    const auto speed = standardSpeed(baud_);
    if (!speed)
        return setArbitrarySpeed(fd_, baud_);
    termios attributes{};
    return ::tcgetattr(fd_, &attributes) == 0 && ::cfsetspeed(&attributes, *speed) == 0
        && ::tcsetattr(fd_, TCSANOW, &attributes) == 0;
}

void RomClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // The descriptor is reset so that a second close() does nothing and cannot close a number the
    // system has since reused.
    fd_ = -1;
}

bool RomClient::writeRaw(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            // write() may accept only part of the data, so the rest goes round again.
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // The output queue is full: wait up to 10 seconds for room. Running out of time fails
            // the write but does not mark the port as gone.
            pollfd descriptor{fd_, POLLOUT, 0};
            if (::poll(&descriptor, 1, 10'000) <= 0)
                return false;
            if ((descriptor.revents & (POLLHUP | POLLERR)) != 0) {
                portGone_ = true;
                return false;
            }
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        portGone_ = true;
        return false;
    }
    return true;
}

// True only when bytes were added. False covers a timeout, an interrupted wait and a lost port, so
// callers check portGone_ and their own deadline.
bool RomClient::fill(milliseconds timeout)
{
    if (portGone_)
        return false;
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return false;
    std::uint8_t buffer[4096];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
        received_.insert(received_.end(), buffer, buffer + got);
        return true;
    }
    // Zero bytes after poll() reported the descriptor ready means end of file. errno is looked at
    // only for a negative result, where EAGAIN and EINTR merely mean trying again later.
    if (got == 0 || (errno != EAGAIN && errno != EINTR))
        portGone_ = true;
    return false;
}

std::string RomClient::readUntil(std::string_view needle, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The whole buffer is searched each round, because the needle may be split between two
        // reads.
        const std::string text(received_.begin(), received_.end());
        if (text.find(needle) != std::string::npos) {
            // Everything is returned and removed, including bytes after the needle, so a frame
            // right behind it is not left for readFrame().
            received_.clear();
            return text;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero() || portGone_) {
            received_.clear();
            return text;
        }
        fill(left);
    }
}

void RomClient::flushInput()
{
    ::tcflush(fd_, TCIFLUSH);
    received_.clear();
}

Bytes RomClient::takeRaw(milliseconds wait)
{
    if (received_.empty())
        fill(wait);
    // Keeps reading without waiting until nothing more is ready, as one fill() takes at most 4096
    // bytes.
    while (fill(milliseconds::zero())) {
    }
    return std::exchange(received_, Bytes{});
}

bool RomClient::sendCommand(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum)
{
    return writeRaw(encodeCommand(opcode, data, checksum));
}

// Looks for a complete C0 ... C0 frame at the front of the buffer. Noise
// before the first C0 is dropped; an empty frame (C0 C0) is skipped.
std::optional<Reply> RomClient::takeFrame()
{
    for (;;) {
        const auto start = std::find(received_.begin(), received_.end(), kFrameEnd);
        if (start == received_.end()) {
            received_.clear();
            return std::nullopt;
        }
        const auto end = std::find(start + 1, received_.end(), kFrameEnd);
        if (end == received_.end()) {
            // The frame is still incomplete: keep it from its opening C0 on, so the next fill()
            // can finish it.
            received_.erase(received_.begin(), start);
            return std::nullopt;
        }
        const auto packet = slipUnescape(std::span(start + 1, end));
        // Leave the closing C0 in place: it may open the next frame.
        received_.erase(received_.begin(), end);
        // Erasing up to the closing C0 makes progress even for a bad frame. From C0 C0 data C0,
        // the first round removes one C0 and the second finds the data.
        if (!packet || packet->empty())
            continue;
        if (auto reply = parseReply(*packet))
            return reply;
        // A frame that does not parse as a reply is still returned, with its unescaped bytes in
        // data, so readFrame() can show it to the caller.
        Reply runt;
        runt.direction = 0xFF;
        runt.data = *packet;
        return runt;
    }
}

std::optional<Reply> RomClient::readFrame(milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is tried before the clock, so a frame that is already here, or came with the
        // last read, is returned even at the deadline.
        if (auto frame = takeFrame())
            return frame;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero() || portGone_)
            return std::nullopt;
        fill(left);
    }
}

std::optional<Reply> RomClient::command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                        std::uint32_t checksum, milliseconds timeout)
{
    if (!sendCommand(opcode, data, checksum))
        return std::nullopt;
    // One deadline covers all the skipped frames; a stream of unrelated ones cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero())
            return std::nullopt;
        auto frame = readFrame(left);
        if (!frame)
            return std::nullopt;
        // Late replies to an earlier, different command are dropped here. One with the same opcode
        // would be accepted, so use flushInput() first where that matters.
        if (frame->wellFormed() && frame->opcode == opcode)
            return frame;
    }
}

std::optional<Reply> RomClient::sync(milliseconds timeout)
{
    // The body is 36 bytes long: these four and then 32 times 0x55.
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return command(kOpSync, body, 0, timeout);
}

std::optional<Reply> RomClient::syncAsHostsDo(int attempts, milliseconds each)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Any matching reply ends the attempts, whatever its status. With the defaults, silence
        // costs about 6 seconds.
        if (auto reply = sync(each))
            return reply;
    }
    return std::nullopt;
}

std::optional<Reply> RomClient::dataCommand(std::uint8_t opcode, std::uint32_t sequence,
                                            std::span<const std::uint8_t> payload, milliseconds timeout)
{
    // The checksum covers the payload alone, not the sequence number and whatever else dataBlock()
    // puts around it.
    return command(opcode, dataBlock(sequence, payload), blockChecksum(payload), timeout);
}

std::optional<std::uint32_t> RomClient::readRegister(std::uint32_t address)
{
    const auto reply = command(kOpReadReg, words({address}));
    if (!reply || reply->status() != 0)
        return std::nullopt;
    // The register's content comes in the reply's value field, not in its body.
    return reply->value;
}

std::optional<std::string> RomClient::flashMd5(std::uint32_t address, std::uint32_t size, milliseconds timeout)
{
    const auto reply = command(kOpSpiFlashMd5, words({address, size, 0, 0}), 0, timeout);
    if (!reply || reply->status() != 0)
        return std::nullopt;
    const Bytes body = reply->body();
    return std::string(body.begin(), body.end());
}

bool RomClient::writeCompressed(std::uint32_t offset, std::span<const std::uint8_t> image, std::size_t blockSize,
                                milliseconds blockTimeout)
{
    const Bytes compressed = zlibCompress(image);
    // Rounds up to count a short last block; blockSize must not be zero.
    const auto blocks = static_cast<std::uint32_t>((compressed.size() + blockSize - 1) / blockSize);
    // The announced size is the uncompressed one, rounded up to whole KiB: 1000 becomes 1024 and
    // 1025 becomes 2048.
    const auto roundedSize = static_cast<std::uint32_t>((image.size() + 1023) / 1024 * 1024);
    // The erase covers the whole range before the reply: allow for it.
    const milliseconds beginTimeout = std::max(kDefaultTimeout, milliseconds(30 * image.size() / 1000));
    // The wait grows by 30 ms per 1000 bytes of image but never falls below the default: 100,000
    // bytes give 3000 ms and so wait 5000, while 1,000,000 bytes wait 30,000.
    const auto begun = command(kOpFlashDeflBegin,
                               words({roundedSize, blocks, static_cast<std::uint32_t>(blockSize), offset, 0}), 0,
                               beginTimeout);
    if (!begun || begun->status() != 0)
        return false;
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        const std::size_t start = sequence * blockSize;
        // The last block is sent short: 2500 compressed bytes in blocks of 1024 leave 452 for the
        // third.
        const auto payload = std::span(compressed).subspan(start, std::min(blockSize, compressed.size() - start));
        const auto reply = dataCommand(kOpFlashDeflData, sequence, payload, blockTimeout);
        // Stops at the first failure without undoing anything, so blocks already accepted may have
        // changed the flash.
        if (!reply || reply->status() != 0)
            return false;
    }
    return true;
}

} // namespace simclient
