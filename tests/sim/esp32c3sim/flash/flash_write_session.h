#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "esp32c3sim/base/data_block.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flash/flash_timing.h"
#include "esp32c3sim/flash/inflater.h"

namespace esp32c3sim {

// The write state one FLASH_BEGIN (or FLASH_DEFL_BEGIN) sets up, and the data
// blocks that follow it. Blocks are written at a running pointer from the
// BEGIN offset, whether or not BEGIN erased the range first: unerased flash
// takes them under NOR rules, as a board's would.
class FlashWriteSession {
public:
    enum class Kind { Plain, Deflate };

    struct Layout {
        std::uint32_t offset = 0;
        // The erase size in whole sectors, cut at the end of the flash; the
        // inflated output of a compressed write must fit in it.
        std::uint32_t windowLength = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        // The chip encrypts each block with its flash key as it writes it.
        bool encrypted = false;
    };

    struct BlockResult {
        RomError error = RomError::None;
        std::chrono::nanoseconds programTime{};
    };

    FlashWriteSession(Kind kind, Layout layout);

    Kind kind() const { return kind_; }
    // Every block BEGIN announced has been written.
    bool allBlocksWritten() const { return std::uint64_t{written_} >= std::uint64_t{layout_.blockCount} * layout_.blockSize; }
    BlockResult write(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);

private:
    static std::vector<std::uint8_t> encryptForFlash(std::span<const std::uint8_t> plain, std::uint32_t address);
    BlockResult writePlain(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);
    BlockResult writeDeflated(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);

    Kind kind_;
    Layout layout_;
    BlockSequence sequence_;
    std::unique_ptr<Inflater> inflater_;
    std::uint32_t written_ = 0; // bytes programmed from the offset on
};

} // namespace esp32c3sim
