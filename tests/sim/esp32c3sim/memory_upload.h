#pragma once

#include <cstdint>
#include <optional>

#include "data_block.h"
#include "loader_outcome.h"
#include "packet.h"

namespace esp32c3sim {

// MEM_BEGIN/MEM_DATA/MEM_END, used by hosts to upload a RAM stub. The blocks
// are checked like the ROM checks them, but nothing is stored and nothing runs:
// after MEM_END the chip is still the ROM loader.
class MemoryUpload {
public:
    LoaderOutcome begin(const Request& request);
    LoaderOutcome data(const Request& request);
    LoaderOutcome end(const Request& request);

private:
    struct Upload {
        std::uint32_t totalSize = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        std::uint32_t received = 0;
        BlockSequence sequence;
    };
    std::optional<Upload> upload_;
};

} // namespace esp32c3sim
