/*
 * Works out busy times from the operations a range needs, without touching flash contents; erases
 * are split into sectors and blocks, programs are counted in pages.
 */
#include "esp32c3sim/flash/flash_timing.h"

namespace esp32c3sim {

FlashTimingModel::FlashTimingModel(NorFlashTimings timings)
    : timings_(timings)
{
}

std::vector<FlashTimingModel::EraseOperation> FlashTimingModel::eraseOperations(std::uint32_t offset,
                                                                                std::uint32_t length) const
{
    std::vector<EraseOperation> operations;
    // Without this, an empty range at an unaligned offset would round out to one sector.
    if (length == 0)
        return operations;
    const std::uint64_t end = (static_cast<std::uint64_t>(offset) + length + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::uint64_t position = offset / kSectorSize * kSectorSize;
    while (position < end) {
        // Offset 0xF000 with length 0x11001 ends at 0x21000 after rounding: a sector at 0xF000, a
        // block at 0x10000 and a sector at 0x20000, 240 ms by default.
        const bool wholeBlock = position % kBlockSize == 0 && end - position >= kBlockSize;
        const std::uint32_t size = wholeBlock ? kBlockSize : kSectorSize;
        operations.push_back({static_cast<std::uint32_t>(position), size,
                              wholeBlock ? timings_.blockErase : timings_.sectorErase});
        position += size;
    }
    return operations;
}

std::chrono::nanoseconds FlashTimingModel::eraseTime(std::uint32_t offset, std::uint32_t length) const
{
    std::chrono::nanoseconds total{};
    for (const EraseOperation& operation : eraseOperations(offset, length))
        total += operation.duration;
    return total;
}

std::chrono::nanoseconds FlashTimingModel::programTime(std::uint32_t offset, std::uint32_t length) const
{
    if (length == 0)
        return {};
    const std::uint64_t firstPage = offset / kPageSize;
    // 0x20 bytes at 0xF0 touch pages 0 and 1, so they cost two programs.
    const std::uint64_t lastPage = (static_cast<std::uint64_t>(offset) + length - 1) / kPageSize;
    return timings_.pageProgram * static_cast<std::int64_t>(lastPage - firstPage + 1);
}

std::chrono::nanoseconds FlashTimingModel::continuedProgramTime(std::uint32_t offset, std::uint32_t length) const
{
    // Counts page starts below an address. For the same 0x20 bytes at 0xF0 that is 2 - 1 = 1, as
    // page 0 was paid for earlier.
    const auto pagesStartedBefore = [](std::uint64_t address) { return (address + kPageSize - 1) / kPageSize; };
    const std::uint64_t started = pagesStartedBefore(std::uint64_t{offset} + length) - pagesStartedBefore(offset);
    return timings_.pageProgram * static_cast<std::int64_t>(started);
}

} // namespace esp32c3sim
