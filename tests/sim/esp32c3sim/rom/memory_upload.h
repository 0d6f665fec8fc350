#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "esp32c3sim/base/data_block.h"
#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/rom/loaded_program.h"
#include "esp32c3sim/rom/register_map.h"

namespace esp32c3sim {

// MEM_BEGIN/MEM_DATA/MEM_END, used by hosts to upload a RAM stub. The blocks
// are checked like the ROM checks them, land in RAM (READ_REG sees them) and
// are kept per MEM_BEGIN address (a new MEM_BEGIN at the same address starts
// that segment over). MEM_END(1) stays in the loader, and the upload stays
// open; MEM_END(0, entry) answers, then hands the chip over to what was
// uploaded.
class MemoryUpload {
public:
    static constexpr std::uint32_t kMaxBlockSize = 0x1800;

    LoaderOutcome begin(const Request& request);
    LoaderOutcome data(const Request& request, RegisterMap& ram);
    LoaderOutcome end(const Request& request);

    // What the last MEM_END(0, entry) started, once; empty otherwise.
    std::optional<LoadedProgram> takeStartedProgram();

private:
    struct Upload {
        std::uint32_t totalSize = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        std::uint32_t address = 0;
        std::uint32_t segment = 0; // the segment it loads into: where that one began
        std::uint32_t received = 0;
        BlockSequence sequence;
    };
    std::optional<Upload> upload_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> segments_;
    std::optional<LoadedProgram> started_;
};

} // namespace esp32c3sim
