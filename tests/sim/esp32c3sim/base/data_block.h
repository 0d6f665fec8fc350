#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "esp32c3sim/base/packet.h"

namespace esp32c3sim {

// The data of a FLASH_DATA, FLASH_DEFL_DATA or MEM_DATA command after its
// 16-byte header (size, sequence, two reserved words).
struct DataBlock {
    std::uint32_t sequence = 0;
    // The bytes the size word covers; the ROM ignores any sent beyond them.
    std::span<const std::uint8_t> payload;
    bool checksumMatches = false;
};

// Nothing when the command is shorter than its header or its size word
// claims more bytes than were sent (both 01 05 on the ROM).
std::optional<DataBlock> parseDataBlock(const Request& request);

// The ROM's block counter. Only the expected number is taken, and taking it
// uses it up even if the block then fails its checksum: a resend of that
// number is refused, and the next number goes where the failed block
// belonged. A host that lost a block can only start over with a new BEGIN.
class BlockSequence {
public:
    bool isExpected(std::uint32_t sequence) const { return sequence == expected_; }
    void useUp() { ++expected_; }

private:
    std::uint32_t expected_ = 0;
};

} // namespace esp32c3sim
