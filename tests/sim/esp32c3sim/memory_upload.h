#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "data_block.h"
#include "loaded_program.h"
#include "loader_outcome.h"
#include "packet.h"

namespace esp32c3sim {

// MEM_BEGIN/MEM_DATA/MEM_END, used by hosts to upload a RAM stub. The blocks
// are checked like the ROM checks them and kept per MEM_BEGIN address (a new
// MEM_BEGIN at the same address starts that segment over). MEM_END(0, entry)
// hands the ROM over to what was uploaded; MEM_END with another flag leaves
// the loader running.
class MemoryUpload {
public:
    LoaderOutcome begin(const Request& request);
    LoaderOutcome data(const Request& request);
    LoaderOutcome end(const Request& request);

    // What the last MEM_END(0, entry) started, once; empty otherwise.
    std::optional<LoadedProgram> takeStartedProgram();

private:
    struct Upload {
        std::uint32_t address = 0;
        std::uint32_t totalSize = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        std::uint32_t received = 0;
        BlockSequence sequence;
    };
    std::optional<Upload> upload_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> segments_;
    std::optional<LoadedProgram> started_;
};

} // namespace esp32c3sim
