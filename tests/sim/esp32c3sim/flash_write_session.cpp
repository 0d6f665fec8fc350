/*
 * Takes the data blocks of one flash write, checks each and programs it into the erased range. A
 * new block passes the size check, the sequence check and the block-count limit before its payload
 * is used. Plain blocks get their address from their sequence number; compressed ones go through
 * one inflater that lives for the whole session, and their output lands right behind what came
 * before.
 */
#include "flash_write_session.h"

namespace esp32c3sim {

FlashWriteSession::FlashWriteSession(Kind kind, Layout layout)
    : kind_(kind)
    , layout_(layout)
{
    if (kind_ == Kind::Deflate)
        inflater_ = std::make_unique<Inflater>();
}

// Plain blocks all carry the BEGIN block size (the host pads the last one
// with 0xFF); a compressed stream is cut into blocks of at most that size, the
// last one unpadded.
bool FlashWriteSession::sizeFits(const DataBlock& block) const
{
    const std::size_t size = block.payload.size();
    return kind_ == Kind::Plain ? size == layout_.blockSize : size <= layout_.blockSize;
}

FlashWriteSession::BlockResult FlashWriteSession::write(const DataBlock& block, FlashMemory& flash,
                                                        const FlashTimingModel& timing)
{
    if (!sizeFits(block))
        return {RomError::InvalidMessage, {}};
    switch (sequence_.check(block)) {
    case BlockSequence::Verdict::Repeat:
        // A repeat reports success with no program time and touches neither the flash nor the
        // inflater, which would otherwise take the same bytes twice.
        return {};
    case BlockSequence::Verdict::OutOfOrder:
        return {RomError::InvalidMessage, {}};
    case BlockSequence::Verdict::Next:
        break;
    }
    if (block.sequence >= layout_.blockCount)
        return {RomError::InvalidMessage, {}};
    const BlockResult result = kind_ == Kind::Plain ? writePlain(block, flash, timing)
                                                    : writeDeflated(block, flash, timing);
    if (result.error == RomError::None)
        sequence_.accept(block);
    return result;
}

FlashWriteSession::BlockResult FlashWriteSession::writePlain(const DataBlock& block, FlashMemory& flash,
                                                             const FlashTimingModel& timing)
{
    // Widened before multiplying, so a large sequence number cannot wrap back into the range.
    // Block 3 of size 0x400 starts at 0xC00, and with offset 0x10000 is programmed at 0x10C00.
    const std::uint64_t start = std::uint64_t{block.sequence} * layout_.blockSize;
    if (start + block.payload.size() > layout_.erasedLength)
        return {RomError::InvalidMessage, {}};
    const auto address = static_cast<std::uint32_t>(layout_.offset + start);
    const auto length = static_cast<std::uint32_t>(block.payload.size());
    flash.program(address, block.payload);
    return {RomError::None, timing.programTime(address, length)};
}

// The ROM inflates the block and programs the output before it acknowledges.
FlashWriteSession::BlockResult FlashWriteSession::writeDeflated(const DataBlock& block, FlashMemory& flash,
                                                                const FlashTimingModel& timing)
{
    const std::uint32_t startAddress = layout_.offset + inflatedLength_;
    const auto programInErasedRange = [&](std::span<const std::uint8_t> output) {
        // inflatedLength_ never exceeds erasedLength, so the subtraction cannot wrap. Refusing
        // here stops the feed, and the block ends in DeflateError.
        if (output.size() > layout_.erasedLength - inflatedLength_)
            return false;
        flash.program(layout_.offset + inflatedLength_, output);
        inflatedLength_ += static_cast<std::uint32_t>(output.size());
        return true;
    };
    const Inflater::Result result = inflater_->feed(block.payload, programInErasedRange);
    // Counts the output programmed by this block even if the feed failed midway, so an error
    // result carries that time too.
    const std::uint32_t produced = layout_.offset + inflatedLength_ - startAddress;
    const auto programTime = timing.continuedProgramTime(startAddress, produced);
    if (result != Inflater::Result::Ok)
        return {RomError::DeflateError, programTime};
    return {RomError::None, programTime};
}

} // namespace esp32c3sim
