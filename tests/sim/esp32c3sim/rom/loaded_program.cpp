#include "esp32c3sim/rom/loaded_program.h"

#include <algorithm>

namespace esp32c3sim {

LoadedProgram::LoadedProgram(std::vector<RamSegment> segments, std::uint32_t entry)
    : entry_(entry)
{
    std::erase_if(segments, [](const RamSegment& segment) { return segment.bytes.empty(); });
    std::sort(segments.begin(), segments.end(),
              [](const RamSegment& a, const RamSegment& b) { return a.address < b.address; });
    segments_ = std::move(segments);
}

} // namespace esp32c3sim
