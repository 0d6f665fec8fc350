#pragma once

#include "loader/protocol.h"
#include "loader/reply_time.h"
#include "write/deflate_stream.h"

#include <cstdint>
#include <optional>

namespace engine {

// The bookkeeping rules of a compressed upload: what a BEGIN announces, how
// long a block's reply may take, which blocks go again and where a new BEGIN
// starts. `stub`: the blocks go to our RAM flasher, not the ROM.

std::uint32_t roundUp(std::uint64_t value, std::uint32_t unit);
std::uint32_t sectorFloor(std::uint64_t value);

// The blocks a BEGIN announces. The ROM gets the exact count, which waits
// for the whole stream; our flasher ignores the count (stub/PROTOCOL.md), so
// it gets the most the stream can need and the blocks go out as they are
// made.
std::uint32_t announcedBlockCount(bool stub, DeflateStream& stream, std::uint32_t blockSize);

// Through the ROM a block is answered once it is written; our flasher
// answers once the block before it is written. On a line that mangled a
// block lately (`lineSuspect`) a missing answer is asked about (SYNC) as
// soon as the line alone would have brought it, with little room for the
// host: an answer that was only late still counts when it comes.
ReplyWindow blockReplyWindow(bool stub, bool lineSuspect, std::uint64_t previousInflated, std::uint64_t inflated);

// Our flasher applied nothing of a block whose acknowledgement was lost (it
// takes the repeat as a repeat), or whose reply failed its check, or that it
// refused as mangled or after losing bytes to a receive overflow.
bool stubWorthResending(const std::optional<protocol::Reply>& reply);

// Where a new BEGIN starts, from this write's start: our flasher says what
// it wrote for good; of the ROM only the acknowledged blocks less what its
// inflater may still hold are certain.
std::uint32_t restartOffset(bool stub, const std::optional<protocol::Reply>& reply, std::uint64_t acknowledged,
    std::uint64_t confirmed);

} // namespace engine
