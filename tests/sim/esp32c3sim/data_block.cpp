/*
 * Parses a request into a block whose payload is a view into the request's data, so a block must
 * not outlive it, then judges its sequence; check() changes nothing, and only accept() moves the
 * expected number on.
 */
#include "data_block.h"

#include <algorithm>

#include "bytes.h"

namespace esp32c3sim {

namespace {
constexpr std::size_t kBlockHeaderSize = 16;
}

std::variant<DataBlock, RomError> parseDataBlock(const Request& request)
{
    if (request.data.size() < kBlockHeaderSize)
        return RomError::InvalidMessage;
    const std::span<const std::uint8_t> data(request.data);
    DataBlock block;
    const std::uint32_t declaredSize = readLe32(data, 0);
    block.sequence = readLe32(data, 4);
    block.payload = data.subspan(kBlockHeaderSize);
    if (declaredSize != block.payload.size())
        return RomError::InvalidMessage;
    if (request.checksum != dataChecksum(block.payload))
        return RomError::InvalidCrc;
    return block;
}

BlockSequence::Verdict BlockSequence::check(const DataBlock& block) const
{
    if (block.sequence == expected_)
        return Verdict::Next;
    // The test for 0 keeps expected_ - 1 from wrapping to 0xFFFFFFFF before anything was accepted.
    // After block 4, expected_ is 5, so a second 4 repeats only if its bytes match too.
    if (expected_ > 0 && block.sequence == expected_ - 1
        && std::ranges::equal(block.payload, lastPayload_))
        return Verdict::Repeat;
    return Verdict::OutOfOrder;
}

void BlockSequence::accept(const DataBlock& block)
{
    lastPayload_.assign(block.payload.begin(), block.payload.end());
    expected_ = block.sequence + 1;
}

} // namespace esp32c3sim
