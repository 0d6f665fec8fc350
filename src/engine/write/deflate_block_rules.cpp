/*
 * Arithmetic and case choices for a compressed upload, split between the ROM and the RAM flasher
 * by arguments alone. No state is kept between calls, but announcedBlockCount may block until the
 * compressor is done.
 */
#include "write/deflate_block_rules.h"

#include "loader/esp32c3.h"
#include "write/zlib_stream.h"

namespace engine {

namespace {

// The ROM may hold up to one inflate window of output before it reaches the
// flash; a restart goes back at least that far.
constexpr std::uint64_t kUnflushedMargin = 0x8000;

} // namespace

std::uint32_t roundUp(std::uint64_t value, std::uint32_t unit)
{
    // With a unit of 0x400, 0x401 becomes 0x800 and 0x400 stays; `unit` must not be zero.
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

std::uint32_t sectorFloor(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value / esp32c3::kSectorSize * esp32c3::kSectorSize);
}

std::uint32_t announcedBlockCount(bool stub, DeflateStream& stream, std::uint32_t blockSize)
{
    const qsizetype size = stub ? level9Bound(stream.source().size()) : stream.waitForSize();
    return static_cast<std::uint32_t>((size + blockSize - 1) / blockSize);
}

ReplyWindow blockReplyWindow(bool stub, bool lineSuspect, std::uint64_t previousInflated, std::uint64_t inflated)
{
    if (!stub)
        return replytime::program(inflated);
    ReplyWindow window = replytime::stubWork(previousInflated);
    if (lineSuspect) {
        window.typical = {};
        window.lossLikely = true;
    }
    return window;
}

bool stubWorthResending(const std::optional<protocol::Reply>& reply)
{
    return !reply || protocol::stubRefusedUnread(*reply) || reply->errorCode() == protocol::kStubBadLength;
}

std::uint32_t restartOffset(bool stub, const std::optional<protocol::Reply>& reply, std::uint64_t acknowledged,
    std::uint64_t confirmed)
{
    // The reply at hand is newer than `confirmed`, which serves only when no reply came.
    if (stub)
        return sectorFloor(reply ? reply->value : confirmed);
    // With 0x1000-byte sectors, 0x9100 acknowledged gives 0x1100, then 0x1000. Up to 0x8000 the
    // restart is at 0, as the unsigned subtraction would wrap.
    return sectorFloor(acknowledged > kUnflushedMargin ? acknowledged - kUnflushedMargin : 0);
}

} // namespace engine
