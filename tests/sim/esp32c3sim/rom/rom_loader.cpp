#include "esp32c3sim/rom/rom_loader.h"

#include <algorithm>
#include <chrono>

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim {

namespace {

constexpr std::size_t kSyncReplies = 8;
// The ROM echoes the first word of the SYNC body in its replies' value field.
constexpr std::uint32_t kSyncReplyValue = 0x20120707;

// The ROM was seen to take a body one 0x55 short as well.
bool isSyncBody(std::span<const std::uint8_t> data)
{
    constexpr std::uint8_t kPrefix[] = {0x07, 0x07, 0x12, 0x20};
    return (data.size() == 36 || data.size() == 35)
        && std::equal(std::begin(kPrefix), std::end(kPrefix), data.begin())
        && std::all_of(data.begin() + 4, data.end(), [](std::uint8_t byte) { return byte == 0x55; });
}

} // namespace

RomLoader::RomLoader(FlashMemory& flash, const ChipIdentity& chip, const FaultPlan& faults, bool usbSerialJtag)
    : chip_(chip)
    , usbSerialJtag_(usbSerialJtag)
    , refuseBaudChange_(faults.refuseBaudChange)
    , security_(faults.security)
    , registers_(chip, usbSerialJtag, security_)
    , flash_(flash, faults)
    , searchingPort_(usbSerialJtag)
{
}

LoaderOutcome RomLoader::handle(const Request& request)
{
    // User code does not listen to the loader's line; a crashed ROM hears nothing.
    if (!listening_)
        return {};
    return searchingPort_ ? searchPort(request) : serve(request);
}

LoaderOutcome RomLoader::serve(const Request& request)
{
    LoaderOutcome outcome;
    if (isRomOpcode(request.opcode) && !refusedInSecureDownloadMode(request.opcode)) {
        outcome = dispatch(request);
        replyFields_.apply(request.opcode, outcome.replies);
    } else {
        outcome.replies = replyFields_.unknownOpcode();
    }
    switch (outcome.next) {
    case LoaderOutcome::Next::Loader:
        break;
    case LoaderOutcome::Next::Reboot:
        powerOn();
        softwareReset_ = true;
        break;
    case LoaderOutcome::Next::UserCode:
        runUserCode();
        break;
    case LoaderOutcome::Next::Crashed:
    case LoaderOutcome::Next::RamProgram:
        listening_ = false;
        break;
    }
    return outcome;
}

std::optional<LoadedProgram> RomLoader::takeStartedProgram()
{
    return memory_.takeStartedProgram();
}

// Seen over USB only: on the chip as it powered on, the jump faults and
// the ROM stops; after a software reset it comes back to the port search.
void RomLoader::runUserCode()
{
    if (usbSerialJtag_ && softwareReset_) {
        searchingPort_ = true;
        syncsAfterUserCode_ = 2;
        return;
    }
    listening_ = false;
}

LoaderOutcome RomLoader::searchPort(const Request& request)
{
    const bool isSync = request.opcode == static_cast<std::uint8_t>(Opcode::Sync) && isSyncBody(request.data);
    if (!isSync) {
        // Only after user code came back was a SYNC seen to be needed; on
        // the chip as it powers on the loader takes the rest as on UART0.
        return syncsAfterUserCode_ > 0 ? LoaderOutcome{} : serve(request);
    }
    LoaderOutcome outcome = sync(request);
    if (syncsAfterUserCode_ == 2) {
        for (Response& reply : outcome.replies)
            reply.direction = 0x00;
        syncsAfterUserCode_ = 1;
        return outcome;
    }
    syncsAfterUserCode_ = 0;
    searchingPort_ = false;
    return outcome;
}

// A software reset: everything but the flash contents starts over.
void RomLoader::powerOn()
{
    registers_ = RegisterMap(chip_, usbSerialJtag_, security_, mac_);
    flash_.reset();
    memory_ = MemoryUpload{};
    replyFields_ = ReplyFields{};
    listening_ = true;
    searchingPort_ = usbSerialJtag_;
    syncsAfterUserCode_ = 0;
}

LoaderOutcome RomLoader::dispatch(const Request& request)
{
    // READ_REG was seen to ignore its header length; other commands are held
    // to it.
    const bool lengthChecked = request.opcode != static_cast<std::uint8_t>(Opcode::ReadReg);
    if (lengthChecked && request.declaredLength != request.data.size())
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);

    using Kind = FlashWriteSession::Kind;
    switch (static_cast<Opcode>(request.opcode)) {
    case Opcode::Sync: return sync(request);
    case Opcode::ReadReg: return readRegister(request);
    case Opcode::WriteReg: return writeRegisters(request);
    case Opcode::GetSecurityInfo: return securityInfo(request);
    case Opcode::SpiAttach: return spiAttach(request);
    case Opcode::SpiSetParams: return spiSetParams(request);
    case Opcode::ChangeBaudrate: return changeBaudrate(request);
    case Opcode::FlashBegin: return flash_.begin(request, Kind::Plain);
    case Opcode::FlashData: return flash_.data(request, Kind::Plain);
    case Opcode::FlashDeflBegin: return flash_.begin(request, Kind::Deflate);
    case Opcode::FlashDeflData: return flash_.data(request, Kind::Deflate);
    case Opcode::FlashEnd:
    case Opcode::FlashDeflEnd: return flash_.end(request);
    case Opcode::SpiFlashMd5: return flash_.md5(request);
    case Opcode::MemBegin: return memory_.begin(request);
    case Opcode::MemData: return memory_.data(request, registers_);
    case Opcode::MemEnd: return memory_.end(request);
    }
    return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
}

// Secure Download Mode takes only what writes the flash: the rest is
// answered as an opcode the ROM does not know.
bool RomLoader::refusedInSecureDownloadMode(std::uint8_t opcode) const
{
    if (!security_.secureDownload)
        return false;
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::Sync:
    case Opcode::SpiAttach:
    case Opcode::SpiSetParams:
    case Opcode::ChangeBaudrate:
    case Opcode::FlashBegin:
    case Opcode::FlashData:
    case Opcode::FlashEnd:
    case Opcode::GetSecurityInfo:
        return false;
    default:
        return true;
    }
}

// The ROM answers one SYNC with eight replies (its UART auto-baud sees the
// 0x55 run several times over).
LoaderOutcome RomLoader::sync(const Request& request) const
{
    if (!isSyncBody(request.data))
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    LoaderOutcome outcome;
    outcome.replies.assign(kSyncReplies, Response{request.opcode, kSyncReplyValue, {}, RomError::None, {}});
    return outcome;
}

// The address is the first word; anything after it is ignored. Reading where
// nothing is mapped crashes the ROM.
LoaderOutcome RomLoader::readRegister(const Request& request) const
{
    if (request.data.size() < 4)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    const std::uint32_t address = readLe32(request.data, 0);
    if (!RegisterMap::isMapped(address)) {
        LoaderOutcome crashed;
        crashed.next = LoaderOutcome::Next::Crashed;
        return crashed;
    }
    return LoaderOutcome::success(request.opcode, registers_.read(address));
}

// Groups of address, value, mask, delay in microseconds, applied in order.
LoaderOutcome RomLoader::writeRegisters(const Request& request)
{
    const std::span<const std::uint8_t> data(request.data);
    if (data.empty() || data.size() % 16 != 0)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    std::chrono::nanoseconds delay{};
    for (std::size_t group = 0; group < data.size(); group += 16) {
        registers_.write(readLe32(data, group), readLe32(data, group + 4), readLe32(data, group + 8));
        delay += std::chrono::microseconds(readLe32(data, group + 12));
    }
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    outcome.busy = delay;
    return outcome;
}

// flags u32, flash_crypt_cnt u8, 7 key purposes u8, chip id u32, API version u32.
LoaderOutcome RomLoader::securityInfo(const Request& request) const
{
    std::vector<std::uint8_t> payload;
    appendLe32(payload, security_.infoFlags());
    payload.push_back(security_.cryptCount);
    payload.insert(payload.end(), 7, 0);
    appendLe32(payload, chip_.chipId);
    appendLe32(payload, chip_.apiVersion);
    return LoaderOutcome::success(request.opcode, 0, std::move(payload));
}

// The ROM takes a pin configuration word plus a reserved word; the 4-byte
// form (configuration only) and an empty body work too.
LoaderOutcome RomLoader::spiAttach(const Request& request)
{
    const std::size_t size = request.data.size();
    if (size != 8 && size != 4 && size != 0)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    flash_.attach();
    return LoaderOutcome::success(request.opcode);
}

// id, total size, block size, sector size, page size, status mask.
LoaderOutcome RomLoader::spiSetParams(const Request& request)
{
    if (request.data.size() != 24)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    flash_.setSize(readLe32(request.data, 4));
    return LoaderOutcome::success(request.opcode);
}

// New rate, then 0 on the ROM (the rate alone works too). The reply still
// goes out at the old rate, an empty frame at the new one. The ROM takes a
// rate of 0 as well, but what its UART does then is not known: refused.
LoaderOutcome RomLoader::changeBaudrate(const Request& request) const
{
    if (request.data.size() != 8 && request.data.size() != 4)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    const std::uint32_t baud = readLe32(request.data, 0);
    if (baud == 0)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (refuseBaudChange_)
        return LoaderOutcome::failure(request.opcode, RomError::FailedToAct);
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    outcome.newBaud = baud;
    outcome.emptyFrameAfter = true;
    return outcome;
}

} // namespace esp32c3sim
