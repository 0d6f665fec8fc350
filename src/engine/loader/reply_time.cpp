#include "loader/reply_time.h"

#include <algorithm>

namespace engine::replytime {

using namespace std::chrono_literals;

namespace {

// Typical (not maximum) figures of the 4 MB NOR parts on ESP32-C3 modules:
// Winbond W25Q32JV and GigaDevice GD25Q32C erase a 4 KB sector in 45 ms and a
// 64 KB block in 150 ms, and program a 256-byte page in 0.4-0.6 ms; 0.7 ms
// also covers the loader's own work per page.
constexpr auto kSectorErase = 45ms;
constexpr auto kBlockErase = 150ms;
constexpr std::chrono::microseconds kPageProgram{700};
constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint32_t kBlock = 0x10000;
constexpr std::uint32_t kPage = 0x100;
// The datasheet maxima of the same parts: 400 ms for a 4 KB sector erase, 2 s
// for a 64 KB block erase, for work that may wait on erases.
constexpr auto kSectorEraseMax = 400ms;
constexpr auto kBlockEraseMax = 2000ms;
// Our flasher gives a 64 KB block erase up to this before it reports a
// timeout (ESP-IDF's generic driver's bound); an acknowledgement may wait
// behind one erase in flight and those the block's own output needs.
constexpr auto kStubBlockEraseBound = 4100ms;
// Reading the flash and hashing it; no datasheet gives it, so this is set
// well above what an 80 MHz SPI read and the ROM's digest need.
constexpr std::uint64_t kMd5MillisecondsPerMegabyte = 1000;
// A USB bridge's round trip and the host's scheduling. Where a reply is
// likely lost, waiting costs more than an early probe (a few bytes, an answer
// that comes late): still several times a bridge's latency timer (16 ms by
// default on FTDI parts) and a Windows timer tick.
constexpr auto kSlack = 300ms;
constexpr auto kSlackWhereLossLikely = 100ms;

std::chrono::milliseconds ceilMs(std::chrono::nanoseconds duration)
{
    return std::chrono::ceil<std::chrono::milliseconds>(duration);
}

} // namespace

std::chrono::milliseconds scaled(std::uint64_t bytes, std::uint64_t secondsPerMegabyte)
{
    return std::max(kCommandTimeout, std::chrono::milliseconds(bytes * secondsPerMegabyte / 1000));
}

std::chrono::milliseconds lineTime(std::uint64_t bytes, std::uint32_t baud)
{
    return std::chrono::milliseconds((bytes * 10 * 1000 + baud - 1) / std::max<std::uint32_t>(baud, 1));
}

std::chrono::milliseconds firstProbe(const ReplyWindow& window, std::chrono::milliseconds line)
{
    const auto slack = window.lossLikely ? kSlackWhereLossLikely : kSlack;
    return std::min(window.worstCase + line, line + window.typical * 2 + slack);
}

// Sector erases up to the first 64 KB boundary and after the last, block
// erases between, as the loader does, at the given time for each.
std::chrono::milliseconds eraseTime(std::uint32_t offset, std::uint32_t size, std::chrono::milliseconds sector,
    std::chrono::milliseconds block)
{
    const std::uint64_t begin = offset / kSector * kSector;
    const std::uint64_t end = (static_cast<std::uint64_t>(offset) + size + kSector - 1) / kSector * kSector;
    const std::uint64_t blocksBegin = (begin + kBlock - 1) / kBlock * kBlock;
    const std::uint64_t blocksEnd = end / kBlock * kBlock;
    if (blocksBegin >= blocksEnd)
        return sector * static_cast<long>((end - begin) / kSector);
    const auto sectors = (blocksBegin - begin) / kSector + (end - blocksEnd) / kSector;
    return sector * static_cast<long>(sectors) + block * static_cast<long>((blocksEnd - blocksBegin) / kBlock);
}

std::chrono::milliseconds eraseTypical(std::uint32_t offset, std::uint32_t size)
{
    return eraseTime(offset, size, kSectorErase, kBlockErase);
}

std::chrono::milliseconds programTypical(std::uint64_t bytes)
{
    return ceilMs(kPageProgram * static_cast<long>((bytes + kPage - 1) / kPage));
}

std::chrono::milliseconds md5Typical(std::uint32_t size)
{
    return std::chrono::milliseconds(static_cast<std::uint64_t>(size) * kMd5MillisecondsPerMegabyte / 1'000'000);
}

ReplyWindow quick()
{
    return {0ms, kCommandTimeout};
}

// The ROM erases the whole region before it answers BEGIN: every erase at
// its datasheet maximum is waited for, so a slow flash is not taken for a
// line that lost the reply.
ReplyWindow erase(std::uint32_t offset, std::uint32_t size)
{
    return {eraseTypical(offset, size), std::max(kCommandTimeout, eraseTime(offset, size, kSectorEraseMax, kBlockEraseMax))};
}

ReplyWindow program(std::uint64_t inflatedBytes)
{
    return {programTypical(inflatedBytes), scaled(inflatedBytes, 40)};
}

ReplyWindow md5(std::uint32_t size)
{
    return {md5Typical(size), scaled(size, 8)};
}

ReplyWindow stubWork(std::uint64_t inflatedBytes)
{
    const auto eraseShare = ceilMs(kBlockErase * static_cast<long>(inflatedBytes) / static_cast<long>(kBlock));
    const auto erases = static_cast<long>((inflatedBytes + kBlock - 1) / kBlock + 1);
    return {programTypical(inflatedBytes) + eraseShare, scaled(inflatedBytes, 30 + 40) + kStubBlockEraseBound * erases};
}

ReplyWindow stubBegin()
{
    return {0ms, kCommandTimeout + kStubBlockEraseBound};
}

} // namespace engine::replytime
