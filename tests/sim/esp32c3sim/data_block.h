#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "packet.h"

namespace esp32c3sim {

// The data of a FLASH_DATA, FLASH_DEFL_DATA or MEM_DATA command after its
// 16-byte header (length, sequence, two reserved words).
struct DataBlock {
    std::uint32_t sequence = 0;
    std::span<const std::uint8_t> payload;
};

// Checks the header against the payload size, then the checksum.
std::variant<DataBlock, RomError> parseDataBlock(const Request& request);

// Keeps blocks in order. A block that repeats the last accepted one (same
// sequence number, same bytes) is the host retrying after a lost reply: it is
// acknowledged again without being applied twice.
class BlockSequence {
public:
    enum class Verdict { Next, Repeat, OutOfOrder };

    Verdict check(const DataBlock& block) const;
    void accept(const DataBlock& block);

private:
    std::uint32_t expected_ = 0;
    std::vector<std::uint8_t> lastPayload_;
};

} // namespace esp32c3sim
