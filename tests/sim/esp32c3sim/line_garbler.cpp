#include "line_garbler.h"

namespace esp32c3sim {

LineGarbler::LineGarbler(std::optional<std::uint32_t> aboveBaud, std::uint64_t afterBytes)
    : aboveBaud_(aboveBaud)
    , afterBytes_(afterBytes)
{
    untilFlip_ = 1 + nextRandom() % (2 * kBytesPerFlip);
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

// Gaps between flipped bits are drawn evenly from 1 to twice the mean.
void LineGarbler::flip(std::span<std::uint8_t> bytes)
{
    for (std::uint8_t& byte : bytes) {
        if (--untilFlip_ > 0)
            continue;
        byte ^= static_cast<std::uint8_t>(1U << (nextRandom() % 8));
        untilFlip_ = 1 + nextRandom() % (2 * kBytesPerFlip);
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
