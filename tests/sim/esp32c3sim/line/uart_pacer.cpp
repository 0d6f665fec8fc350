#include "esp32c3sim/line/uart_pacer.h"

#include <algorithm>

namespace esp32c3sim {

namespace {
constexpr std::chrono::milliseconds kChunkLineTime{4};
// Bytes picked up this soon after the line went idle were already waiting in
// the pty: the line has been busy with them all along.
constexpr std::chrono::milliseconds kBackToBack{1};
} // namespace

UartPacer::UartPacer(bool enabled, std::uint32_t baud, bool usbFullSpeed)
    : enabled_(enabled)
    , usbFullSpeed_(usbFullSpeed)
    , baud_(baud)
{
}

std::chrono::nanoseconds UartPacer::lineTime(std::size_t count) const
{
    if (usbFullSpeed_)
        return std::chrono::nanoseconds(static_cast<std::int64_t>(count) * 1'000'000'000 / kUsbFullSpeedBytesPerSecond);
    const auto bits = static_cast<std::int64_t>(count) * kBitsPerByte;
    return std::chrono::nanoseconds(bits * 1'000'000'000 / baud_);
}

std::size_t UartPacer::receiveChunk() const
{
    constexpr std::size_t kUnpaced = 64 * 1024;
    if (!enabled_)
        return kUnpaced;
    const std::uint64_t bytesPerSecond = usbFullSpeed_ ? kUsbFullSpeedBytesPerSecond : std::uint64_t{baud_} / kBitsPerByte;
    const auto bytesPerChunk = static_cast<std::size_t>(
        bytesPerSecond * static_cast<std::uint64_t>(kChunkLineTime.count()) / 1000);
    return std::clamp<std::size_t>(bytesPerChunk, 16, 4096);
}

SteadyClock::time_point UartPacer::received(SteadyClock::time_point now, std::size_t count)
{
    if (!enabled_)
        return now;
    const auto start = now - receiveLineFree_ <= kBackToBack ? receiveLineFree_ : now;
    receiveLineFree_ = std::max(start, receiveLineFree_) + lineTime(count);
    return receiveLineFree_;
}

SteadyClock::time_point UartPacer::transmitted(SteadyClock::time_point now, std::size_t count)
{
    if (!enabled_)
        return now;
    transmitLineFree_ = std::max(now, transmitLineFree_) + lineTime(count);
    return transmitLineFree_;
}

} // namespace esp32c3sim
