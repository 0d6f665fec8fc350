#include "flash_commands.h"

#include <string>

#include "bytes.h"
#include "md5.h"

namespace esp32c3sim {

namespace {

constexpr std::uint32_t kMaxBlockSize = 0xFFFF - 16;

std::uint64_t roundUpToSector(std::uint32_t length)
{
    return (std::uint64_t{length} + FlashMemory::kSectorSize - 1) / FlashMemory::kSectorSize * FlashMemory::kSectorSize;
}

} // namespace

FlashCommands::FlashCommands(FlashMemory& flash, FaultPlan faults)
    : flash_(flash)
    , faults_(faults)
{
}

// Words: erase size, block count, block size, offset, and the "encrypted"
// flag this ROM requires as a fifth word. The ROM erases the whole range
// before it replies.
LoaderOutcome FlashCommands::begin(const Request& request, FlashWriteSession::Kind kind)
{
    // A refused BEGIN must not let blocks carry on into the previous write.
    session_.reset();
    if (request.data.size() != 20)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (!attached_)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    const std::span<const std::uint8_t> data(request.data);
    const std::uint32_t eraseSize = readLe32(data, 0);
    FlashWriteSession::Layout layout;
    layout.blockCount = readLe32(data, 4);
    layout.blockSize = readLe32(data, 8);
    layout.offset = readLe32(data, 12);
    const std::uint64_t erasedLength = roundUpToSector(eraseSize);
    const bool encrypted = readLe32(data, 16) != 0;

    if (layout.offset % FlashMemory::kSectorSize != 0 || layout.blockSize == 0 || layout.blockSize > kMaxBlockSize
        || !FlashMemory::contains(layout.offset, erasedLength))
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    layout.erasedLength = static_cast<std::uint32_t>(erasedLength);
    // Flash encryption is not enabled on this chip.
    if (encrypted)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);

    flash_.erase(layout.offset, layout.erasedLength);
    session_.emplace(kind, layout);
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    outcome.busy = timing_.eraseTime(layout.offset, layout.erasedLength);
    return outcome;
}

LoaderOutcome FlashCommands::data(const Request& request, FlashWriteSession::Kind kind)
{
    if (!session_ || session_->kind() != kind)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    const auto parsed = parseDataBlock(request);
    if (const auto* error = std::get_if<RomError>(&parsed))
        return LoaderOutcome::failure(request.opcode, *error);
    const auto& block = std::get<DataBlock>(parsed);

    if (faults_.dropAfterFlashBytes && dataBytesReceived_ + block.payload.size() > *faults_.dropAfterFlashBytes) {
        LoaderOutcome dropped;
        dropped.dropLine = true;
        return dropped;
    }
    dataBytesReceived_ += block.payload.size();

    const auto result = session_->write(block, flash_, timing_);
    LoaderOutcome outcome = result.error == RomError::None ? LoaderOutcome::success(request.opcode)
                                                           : LoaderOutcome::failure(request.opcode, result.error);
    outcome.busy = result.programTime;
    return outcome;
}

// Word: 0 = reboot, 1 = run user code. Either way the loader exits once the
// reply is out (the caller sees it in the outcome).
LoaderOutcome FlashCommands::end(const Request& request)
{
    if (request.data.size() != 4)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    session_.reset();
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    outcome.leavesLoader = true;
    return outcome;
}

// Words: address, size, 0, 0. The ROM answers with the digest as 32 hex
// characters.
LoaderOutcome FlashCommands::md5(const Request& request) const
{
    if (request.data.size() != 16)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (!attached_)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    const std::span<const std::uint8_t> data(request.data);
    const std::uint32_t address = readLe32(data, 0);
    const std::uint32_t length = readLe32(data, 4);
    if (!FlashMemory::contains(address, length))
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);

    Md5::Digest digest = Md5::of(flash_.read(address, length));
    if (faults_.badMd5)
        digest[0] ^= 0xFF;
    const std::string hex = toHex(digest);
    return LoaderOutcome::success(request.opcode, 0, std::vector<std::uint8_t>(hex.begin(), hex.end()));
}

} // namespace esp32c3sim
