#pragma once

#include <cstdint>
#include <vector>

namespace esp32c3sim {

// Bytes a host put into RAM with MEM_BEGIN/MEM_DATA, one segment per
// MEM_BEGIN address.
struct RamSegment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const RamSegment&) const = default;
};

// What the ROM jumps to after MEM_END(0, entry): the uploaded segments,
// ordered by address, empty ones left out, and the entry point. Two uploads
// run the same code exactly when they compare equal.
class LoadedProgram {
public:
    LoadedProgram() = default;
    LoadedProgram(std::vector<RamSegment> segments, std::uint32_t entry);

    const std::vector<RamSegment>& segments() const { return segments_; }
    std::uint32_t entry() const { return entry_; }

    bool operator==(const LoadedProgram&) const = default;

private:
    std::vector<RamSegment> segments_;
    std::uint32_t entry_ = 0;
};

} // namespace esp32c3sim
