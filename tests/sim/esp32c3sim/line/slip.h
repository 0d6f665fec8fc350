#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace esp32c3sim {

using Frame = std::vector<std::uint8_t>;

// Cuts a received byte stream into SLIP frames. 0xC0 delimits frames; bytes
// before the first delimiter are line noise. A frame with an invalid escape or
// one that outgrows the limit is thrown away up to the next delimiter, so one
// damaged frame never swallows the next.
class SlipDecoder {
public:
    explicit SlipDecoder(std::size_t maxFrameSize);

    // Appends every frame completed by `bytes` to `frames`.
    void feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames);
    // Bytes arrived that the UART could not make sense of: the frame being
    // received is lost, and nothing counts until the next delimiter.
    void garbled();

    std::size_t discardedFrames() const { return discarded_; }

private:
    enum class State { BeforeFirstDelimiter, InFrame, AfterEscape, Discarding };

    void discard();

    std::size_t maxFrameSize_;
    State state_ = State::BeforeFirstDelimiter;
    Frame current_;
    std::size_t discarded_ = 0;
};

// Wraps `packet` in delimiters, escaping 0xC0 and 0xDB inside it.
std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet);

} // namespace esp32c3sim
