/*
 * Cuts one block out of the compressed stream and frames it, or returns nothing once the stream
 * has ended.
 */
#include "write/data_block.h"

namespace engine {

std::optional<DataBlock> cutBlock(const Loader& loader, DeflateStream& stream, std::uint32_t seq, qsizetype offset,
    std::uint32_t size, const InflateCounter& before)
{
    const QByteArray bytes = stream.read(offset, size);
    if (bytes.isEmpty())
        return std::nullopt;
    // Counting goes on in a copy: `before` stays at this block's start, so the same offset can be
    // cut again.
    auto after = std::make_shared<InflateCounter>(before);
    const std::uint64_t inflated = after->feed(bytes);
    QByteArray data = protocol::words({static_cast<std::uint32_t>(bytes.size()), seq, 0, 0});
    data.append(bytes);
    return DataBlock{loader.frame(protocol::Op::FlashDeflData, data, protocol::checksum(bytes)), offset, bytes.size(), inflated,
        std::move(after)};
}

} // namespace engine
