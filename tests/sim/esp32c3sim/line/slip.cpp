#include "esp32c3sim/line/slip.h"

namespace esp32c3sim {

namespace {
constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEscape = 0xDB;
constexpr std::uint8_t kEscapedEnd = 0xDC;
constexpr std::uint8_t kEscapedEscape = 0xDD;
} // namespace

SlipDecoder::SlipDecoder(std::size_t maxFrameSize)
    : maxFrameSize_(maxFrameSize)
{
}

void SlipDecoder::discard()
{
    current_.clear();
    state_ = State::Discarding;
    ++discarded_;
}

void SlipDecoder::garbled()
{
    if (state_ == State::BeforeFirstDelimiter)
        return;
    if (state_ == State::AfterEscape || !current_.empty())
        ++discarded_;
    current_.clear();
    state_ = State::Discarding;
}

void SlipDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames)
{
    for (const std::uint8_t byte : bytes) {
        if (byte == kEnd) {
            // An escape cut short by a delimiter is as broken as a bad escape.
            if (state_ == State::AfterEscape)
                ++discarded_;
            else if (state_ == State::InFrame && !current_.empty())
                frames.push_back(std::move(current_));
            current_.clear();
            state_ = State::InFrame;
            continue;
        }
        switch (state_) {
        case State::BeforeFirstDelimiter:
        case State::Discarding:
            break;
        case State::InFrame:
            if (byte == kEscape)
                state_ = State::AfterEscape;
            else
                current_.push_back(byte);
            break;
        case State::AfterEscape:
            if (byte == kEscapedEnd)
                current_.push_back(kEnd);
            else if (byte == kEscapedEscape)
                current_.push_back(kEscape);
            else {
                discard();
                break;
            }
            state_ = State::InFrame;
            break;
        }
        if (state_ == State::InFrame && current_.size() > maxFrameSize_)
            discard();
    }
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet)
{
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + packet.size() / 16 + 2);
    out.push_back(kEnd);
    for (const std::uint8_t byte : packet) {
        if (byte == kEnd) {
            out.push_back(kEscape);
            out.push_back(kEscapedEnd);
        } else if (byte == kEscape) {
            out.push_back(kEscape);
            out.push_back(kEscapedEscape);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(kEnd);
    return out;
}

} // namespace esp32c3sim
