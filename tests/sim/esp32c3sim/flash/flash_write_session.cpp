#include "esp32c3sim/flash/flash_write_session.h"

namespace esp32c3sim {

FlashWriteSession::FlashWriteSession(Kind kind, Layout layout)
    : kind_(kind)
    , layout_(layout)
{
    if (kind_ == Kind::Deflate)
        inflater_ = std::make_unique<Inflater>();
}

// A block may be shorter than the BEGIN block size (the last compressed one
// always is; a short plain one just moves the pointer less) but never longer.
FlashWriteSession::BlockResult FlashWriteSession::write(const DataBlock& block, FlashMemory& flash,
                                                        const FlashTimingModel& timing)
{
    if (block.payload.size() > layout_.blockSize)
        return {RomError::InvalidMessage, {}};
    // The BEGIN's block count is no limit on the ROM: the next number after
    // the last is taken too.
    if (!sequence_.isExpected(block.sequence))
        return {RomError::InvalidMessage, {}};
    sequence_.useUp();
    if (!block.checksumMatches)
        return {RomError::InvalidCrc, {}};
    return kind_ == Kind::Plain ? writePlain(block, flash, timing) : writeDeflated(block, flash, timing);
}

// Not the chip's XTS-AES, only a stand-in with what tests can see of it:
// every byte changes, and how depends on where it lands.
std::vector<std::uint8_t> FlashWriteSession::encryptForFlash(std::span<const std::uint8_t> plain, std::uint32_t address)
{
    std::vector<std::uint8_t> cipher(plain.begin(), plain.end());
    for (std::size_t i = 0; i < cipher.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        cipher[i] = static_cast<std::uint8_t>(cipher[i] ^ (((at * 0x9E3779B1U) >> 24) | 1U));
    }
    return cipher;
}

FlashWriteSession::BlockResult FlashWriteSession::writePlain(const DataBlock& block, FlashMemory& flash,
                                                             const FlashTimingModel& timing)
{
    const std::uint64_t address = std::uint64_t{layout_.offset} + written_;
    // Past the end of the chip there is nothing to program.
    if (!FlashMemory::contains(address, block.payload.size()))
        return {RomError::FailedToAct, {}};
    const auto length = static_cast<std::uint32_t>(block.payload.size());
    if (layout_.encrypted)
        flash.program(static_cast<std::uint32_t>(address), encryptForFlash(block.payload, static_cast<std::uint32_t>(address)));
    else
        flash.program(static_cast<std::uint32_t>(address), block.payload);
    written_ += length;
    return {RomError::None, timing.programTime(static_cast<std::uint32_t>(address), length)};
}

// The ROM inflates the block and programs the output before it acknowledges.
FlashWriteSession::BlockResult FlashWriteSession::writeDeflated(const DataBlock& block, FlashMemory& flash,
                                                                const FlashTimingModel& timing)
{
    const std::uint32_t startAddress = layout_.offset + written_;
    const auto programInWindow = [&](std::span<const std::uint8_t> output) {
        if (output.size() > layout_.windowLength - written_)
            return false;
        flash.program(layout_.offset + written_, output);
        written_ += static_cast<std::uint32_t>(output.size());
        return true;
    };
    const Inflater::Result result = inflater_->feed(block.payload, programInWindow);
    const std::uint32_t produced = layout_.offset + written_ - startAddress;
    const auto programTime = timing.continuedProgramTime(startAddress, produced);
    if (result != Inflater::Result::Ok)
        return {RomError::DeflateError, programTime};
    return {RomError::None, programTime};
}

} // namespace esp32c3sim
