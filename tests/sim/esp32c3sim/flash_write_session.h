#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "data_block.h"
#include "flash_memory.h"
#include "flash_timing.h"
#include "inflater.h"
#include "packet.h"

namespace esp32c3sim {

// One FLASH_BEGIN (or FLASH_DEFL_BEGIN) and the data blocks that follow it.
// The range was erased at BEGIN; blocks may only program inside it.
class FlashWriteSession {
public:
    enum class Kind { Plain, Deflate };

    struct Layout {
        std::uint32_t offset = 0;
        std::uint32_t erasedLength = 0; // whole sectors
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
    };

    struct BlockResult {
        RomError error = RomError::None;
        std::chrono::nanoseconds programTime{};
    };

    FlashWriteSession(Kind kind, Layout layout);

    Kind kind() const { return kind_; }
    BlockResult write(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);

private:
    bool sizeFits(const DataBlock& block) const;
    BlockResult writePlain(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);
    BlockResult writeDeflated(const DataBlock& block, FlashMemory& flash, const FlashTimingModel& timing);

    Kind kind_;
    Layout layout_;
    BlockSequence sequence_;
    std::unique_ptr<Inflater> inflater_;
    std::uint32_t inflatedLength_ = 0;
};

} // namespace esp32c3sim
