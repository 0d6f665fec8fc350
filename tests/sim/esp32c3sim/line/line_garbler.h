#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace esp32c3sim {

// A marginal line: a bridge, cable or hub that carries the slow rates and
// flips bits at the fast ones, in both directions. Where the bits flip is
// drawn from a fixed seed, so a run can be repeated.
class LineGarbler {
public:
    // About one flipped bit per this many bytes by default: a short command
    // and its reply mostly get through, a data block of a few KB almost never.
    static constexpr std::uint32_t kBytesPerFlip = 1024;

    // Off when `aboveBaud` is empty. The first `afterBytes` bytes received
    // from the host (and what is sent meanwhile) cross unharmed. One flipped
    // bit in about `bytesPerFlip` bytes; 1 spoils every byte. Another `seed`
    // flips other bits at other places.
    LineGarbler(std::optional<std::uint32_t> aboveBaud, std::uint64_t afterBytes, std::uint32_t bytesPerFlip = kBytesPerFlip,
        std::uint64_t seed = 0);

    // Bytes received from the host at `baud`.
    void received(std::span<std::uint8_t> bytes, std::uint32_t baud);
    // True when bytes sent now at `baud` are to pass through sent().
    bool garbles(std::uint32_t baud) const;
    void sent(std::span<std::uint8_t> bytes);

private:
    void flip(std::span<std::uint8_t> bytes);
    std::uint64_t nextGap();
    std::uint64_t nextRandom();

    std::optional<std::uint32_t> aboveBaud_;
    std::uint64_t afterBytes_;
    std::uint32_t bytesPerFlip_;
    std::uint64_t receivedBytes_ = 0;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    std::uint64_t untilFlip_;
};

} // namespace esp32c3sim
