#pragma once

#include <chrono>
#include <cstdint>

// How long the chip may take to answer: the typical time, after which a late
// reply is worth asking about, and the worst case, after which a chip that
// answers nothing is given up.
namespace engine {

struct ReplyWindow {
    std::chrono::milliseconds typical{0};   // the chip's own work, line time aside
    std::chrono::milliseconds worstCase{3000};
    // The line lost bytes lately: a missing reply is more likely lost than
    // late, and is asked about with less room for the host.
    bool lossLikely = false;
};

namespace replytime {

// The ordinary bound of a command that makes the chip do little.
inline constexpr std::chrono::milliseconds kCommandTimeout{3000};

// A bound that grows with the bytes a command makes the chip handle, never
// below the ordinary one (the protocol facts give seconds per 10^6 bytes).
std::chrono::milliseconds scaled(std::uint64_t bytes, std::uint64_t secondsPerMegabyte);

// Bytes on a UART at `baud`, ten bits each.
std::chrono::milliseconds lineTime(std::uint64_t bytes, std::uint32_t baud);

// When to ask a chip about a reply that has not come: the line's time (the
// baud rate fixes it), twice the work's typical time, and room for a USB
// bridge's latency and the host's scheduling; never past the worst case and
// the line. An early probe costs a few bytes; a late one, the wait.
std::chrono::milliseconds firstProbe(const ReplyWindow& window, std::chrono::milliseconds line);

// Erasing a region as the loader does it: sector erases up to the first 64 KB
// boundary and after the last, block erases between, each taking `sector`
// or `block`.
std::chrono::milliseconds eraseTime(std::uint32_t offset, std::uint32_t size, std::chrono::milliseconds sector,
    std::chrono::milliseconds block);

// Typical times of the flash work, from NOR datasheets (below).
std::chrono::milliseconds eraseTypical(std::uint32_t offset, std::uint32_t size);
std::chrono::milliseconds programTypical(std::uint64_t bytes);
std::chrono::milliseconds md5Typical(std::uint32_t size);

ReplyWindow quick();
ReplyWindow erase(std::uint32_t offset, std::uint32_t size);
ReplyWindow program(std::uint64_t inflatedBytes);
ReplyWindow md5(std::uint32_t size);
// Our RAM flasher answers a block once the work on the block before it is
// done: that block's program time and, at worst, the erase of its sectors.
ReplyWindow stubWork(std::uint64_t inflatedBytes);
// It answers BEGIN after finishing the earlier write's last work.
ReplyWindow stubBegin();

} // namespace replytime
} // namespace engine
