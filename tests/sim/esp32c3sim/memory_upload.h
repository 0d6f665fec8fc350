#pragma once

#include <cstdint>
#include <optional>

#include "data_block.h"
#include "loader_outcome.h"
#include "packet.h"
#include "register_map.h"

namespace esp32c3sim {

// MEM_BEGIN/MEM_DATA/MEM_END, used by hosts to upload a RAM stub. The blocks
// are checked like the ROM checks them and land in RAM (READ_REG sees them).
// MEM_END(1) stays in the loader, and the upload stays open; MEM_END(0)
// answers, then jumps to code the simulator cannot run: user code.
class MemoryUpload {
public:
    static constexpr std::uint32_t kMaxBlockSize = 0x1800;

    LoaderOutcome begin(const Request& request);
    LoaderOutcome data(const Request& request, RegisterMap& ram);
    LoaderOutcome end(const Request& request);

private:
    struct Upload {
        std::uint32_t totalSize = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        std::uint32_t address = 0;
        std::uint32_t received = 0;
        BlockSequence sequence;
    };
    std::optional<Upload> upload_;
};

} // namespace esp32c3sim
