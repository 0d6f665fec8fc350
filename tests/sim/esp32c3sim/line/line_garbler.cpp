#include "esp32c3sim/line/line_garbler.h"

#include <algorithm>

namespace esp32c3sim {

LineGarbler::LineGarbler(std::optional<std::uint32_t> aboveBaud, std::uint64_t afterBytes, std::uint32_t bytesPerFlip,
    std::uint64_t seed)
    : aboveBaud_(aboveBaud)
    , afterBytes_(afterBytes)
    , bytesPerFlip_(std::max<std::uint32_t>(bytesPerFlip, 1))
{
    // Spread so that neighbouring seeds start far apart; the state never
    // becomes 0, which xorshift cannot leave.
    state_ += seed * 0x9E3779B97F4A7C15ULL;
    if (state_ == 0)
        state_ = 1;
    untilFlip_ = nextGap();
}

bool LineGarbler::garbles(std::uint32_t baud) const
{
    return aboveBaud_ && baud > *aboveBaud_ && receivedBytes_ >= afterBytes_;
}

void LineGarbler::received(std::span<std::uint8_t> bytes, std::uint32_t baud)
{
    if (!aboveBaud_)
        return;
    // Only the part past the unharmed start is garbled.
    const std::uint64_t unharmed = receivedBytes_ >= afterBytes_ ? 0 : afterBytes_ - receivedBytes_;
    receivedBytes_ += bytes.size();
    if (baud > *aboveBaud_ && unharmed < bytes.size())
        flip(bytes.subspan(static_cast<std::size_t>(unharmed)));
}

void LineGarbler::sent(std::span<std::uint8_t> bytes)
{
    flip(bytes);
}

// Gaps between flipped bits are drawn evenly from 1 to twice the mean less
// one; a mean of 1 flips a bit in every byte.
std::uint64_t LineGarbler::nextGap()
{
    return 1 + nextRandom() % (2 * std::uint64_t{bytesPerFlip_} - 1);
}

void LineGarbler::flip(std::span<std::uint8_t> bytes)
{
    for (std::uint8_t& byte : bytes) {
        if (--untilFlip_ > 0)
            continue;
        byte ^= static_cast<std::uint8_t>(1U << (nextRandom() % 8));
        untilFlip_ = nextGap();
    }
}

// xorshift64*: the same sequence on every platform and library.
std::uint64_t LineGarbler::nextRandom()
{
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
}

} // namespace esp32c3sim
