#pragma once

#include "loader/loader.h"
#include "write/deflate_stream.h"
#include "write/zlib_stream.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace engine {

// One FLASH_DEFL_DATA block, framed and ready to send, cut from the
// compressed stream at an offset of its own: blocks may differ in size, and
// one refused unread may be cut again, smaller, from the same place.
struct DataBlock {
    QByteArray frame;
    qsizetype offset = 0; // in the stream
    qsizetype length = 0;
    std::uint64_t inflated = 0; // what it inflates to on the chip
    // The stream inflated up to this block's end, where the next is counted from.
    std::shared_ptr<const InflateCounter> after;

    qsizetype end() const { return offset + length; }
};

// Block `seq`: at most `size` bytes of the stream from `offset`, counted on
// from `before` (the stream inflated up to `offset`). Nothing past the
// stream's end; waits for the compressor where the bytes are not made yet.
std::optional<DataBlock> cutBlock(const Loader& loader, DeflateStream& stream, std::uint32_t seq, qsizetype offset,
    std::uint32_t size, const InflateCounter& before);

} // namespace engine
