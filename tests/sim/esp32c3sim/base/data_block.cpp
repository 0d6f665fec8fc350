/*
 * Splits a data command into sequence number and payload, and reports a bad checksum as a flag,
 * not as a failed parse.
 */
#include "esp32c3sim/base/data_block.h"

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim {

namespace {
constexpr std::size_t kBlockHeaderSize = 16;
}

std::optional<DataBlock> parseDataBlock(const Request& request)
{
    if (request.data.size() < kBlockHeaderSize)
        return std::nullopt;
    const std::span<const std::uint8_t> data(request.data);
    const std::uint32_t size = readLe32(data, 0);
    const std::span<const std::uint8_t> sent = data.subspan(kBlockHeaderSize);
    if (size > sent.size())
        return std::nullopt;
    DataBlock block;
    block.sequence = readLe32(data, 4);
    // A view into request.data, valid only while the request lives. With 1030 bytes sent and a
    // size of 1024, the last 6 are left out.
    block.payload = sent.first(size);
    block.checksumMatches = request.checksum == dataChecksum(block.payload);
    return block;
}

} // namespace esp32c3sim
