#include "esp32c3sim/flash/flash_commands.h"

#include <algorithm>
#include <string>

#include "esp32c3sim/base/bytes.h"
#include "esp32c3sim/flash/md5.h"

namespace esp32c3sim {

namespace {

std::uint64_t roundUpToSector(std::uint32_t length)
{
    return (std::uint64_t{length} + FlashMemory::kSectorSize - 1) / FlashMemory::kSectorSize * FlashMemory::kSectorSize;
}

// The part of [offset, offset + length) that lies on the chip.
std::uint32_t lengthOnChip(std::uint32_t offset, std::uint64_t length)
{
    if (offset >= FlashMemory::kSize)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, FlashMemory::kSize - offset));
}

// What Secure Download Mode takes the flash for before SPI_SET_PARAMS.
constexpr std::uint64_t kSecureDownloadAssumedSize = 2 * 1024 * 1024;

} // namespace

FlashCommands::FlashCommands(FlashMemory& flash, FaultPlan faults)
    : flash_(flash)
    , faults_(faults)
{
}

void FlashCommands::reset()
{
    attached_ = false;
    declaredSize_.reset();
    session_.reset();
}

// Words: erase size, block count, block size, offset, and the "encrypted"
// flag this ROM requires as a fifth word. The ROM erases the whole range
// before it replies.
LoaderOutcome FlashCommands::begin(const Request& request, FlashWriteSession::Kind kind)
{
    // The ROM's logic would go ahead, but on a board the flash is not
    // reachable before SPI_ATTACH.
    if (!attached_)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    // Malformed: refused before the ROM looks at it, the earlier write state stays.
    if (request.data.size() != 20)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    const std::span<const std::uint8_t> data(request.data);
    const std::uint32_t eraseSize = readLe32(data, 0);
    FlashWriteSession::Layout layout;
    layout.blockCount = readLe32(data, 4);
    layout.blockSize = readLe32(data, 8);
    layout.offset = readLe32(data, 12);
    const bool encrypted = readLe32(data, 16) != 0;
    if (layout.blockSize > kMaxBlockSize)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    // The ROM takes this flag; what an encrypted write leaves on a chip without
    // flash encryption is not known, so it is refused and nothing is written.
    const SecurityFuses& security = faults_.security;
    if (encrypted && (!security.flashEncryption() || kind != FlashWriteSession::Kind::Plain)) {
        session_.reset();
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    }
    if (encrypted && security.manualEncryptDisabled) {
        session_.reset();
        return LoaderOutcome::failure(request.opcode, RomError::EncryptionDisabled);
    }
    layout.encrypted = encrypted;

    const std::uint64_t erasedLength = roundUpToSector(eraseSize);
    if (security.secureDownload && std::uint64_t{layout.offset} + erasedLength > declaredSize_.value_or(kSecureDownloadAssumedSize)) {
        session_.reset();
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    }
    layout.windowLength = lengthOnChip(layout.offset, erasedLength);
    // The ROM records the new write before it checks where it goes: blocks
    // after a refused BEGIN are still taken, into unerased flash.
    session_.emplace(kind, layout);
    if (layout.offset % FlashMemory::kSectorSize != 0 || !FlashMemory::contains(layout.offset, erasedLength))
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);

    flash_.erase(layout.offset, layout.windowLength);
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    outcome.busy = timing_.eraseTime(layout.offset, layout.windowLength);
    return outcome;
}

LoaderOutcome FlashCommands::data(const Request& request, FlashWriteSession::Kind kind)
{
    // The ROM takes data with no BEGIN, but where it lands is not known.
    if (!session_ || session_->kind() != kind)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    const auto block = parseDataBlock(request);
    if (!block)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);

    if (faults_.dropAfterFlashBytes && dataBytesReceived_ + block->payload.size() > *faults_.dropAfterFlashBytes) {
        LoaderOutcome dropped;
        dropped.dropLine = true;
        return dropped;
    }
    dataBytesReceived_ += block->payload.size();

    const auto result = session_->write(*block, flash_, timing_);
    LoaderOutcome outcome = result.error == RomError::None ? LoaderOutcome::success(request.opcode)
                                                           : LoaderOutcome::failure(request.opcode, result.error);
    outcome.busy = result.programTime;
    return outcome;
}

// FLASH_DEFL_END: word 0 reboots, any other keeps the loader going.
// FLASH_END runs user code whatever its word, as the ROM's own code does: it
// answers 00 00 first when its word is not 0 and a plain write has all the
// blocks its BEGIN announced (observed on the ROM: the "run" form after a
// whole FLASH_BEGIN and FLASH_DATA), and 01 06 otherwise (word 0, no write,
// blocks still owed, or a compressed write).
LoaderOutcome FlashCommands::end(const Request& request)
{
    if (request.data.size() != 4)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (request.opcode == static_cast<std::uint8_t>(Opcode::FlashEnd)) {
        const bool runsAfterPlainWrite = readLe32(request.data, 0) != 0 && session_
            && session_->kind() == FlashWriteSession::Kind::Plain && session_->allBlocksWritten();
        LoaderOutcome ended = runsAfterPlainWrite ? LoaderOutcome::success(request.opcode)
                                                  : LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
        ended.next = LoaderOutcome::Next::UserCode;
        return ended;
    }
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    if (readLe32(request.data, 0) == 0) {
        outcome.next = LoaderOutcome::Next::Reboot;
        outcome.emptyFrameAfter = true;
    }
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
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode, 0, std::vector<std::uint8_t>(hex.begin(), hex.end()));
    outcome.busy = md5Timing_.duration(length);
    return outcome;
}

} // namespace esp32c3sim
