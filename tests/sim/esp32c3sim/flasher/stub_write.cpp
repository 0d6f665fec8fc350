#include "esp32c3sim/flasher/stub_write.h"

#include <algorithm>
#include <string>
#include <utility>

#include "esp32c3sim/base/bytes.h"
#include "esp32c3sim/flash/md5.h"

namespace esp32c3sim {

namespace {

using stub::Error;

constexpr std::uint32_t kProgramPiece = 64;

std::uint32_t roundUpToSector(std::uint32_t length)
{
    return static_cast<std::uint32_t>((std::uint64_t{length} + FlashMemory::kSectorSize - 1) / FlashMemory::kSectorSize
                                      * FlashMemory::kSectorSize);
}

// Within what the host announced and within the chip this simulator has.
bool inFlash(std::uint64_t address, std::uint64_t length, std::uint32_t flashSize)
{
    return address + length <= flashSize && FlashMemory::contains(address, length);
}

} // namespace

StubWrite::StubWrite(FlashMemory& flash, const FaultPlan& faults, NorFlashTimings timings)
    : flash_(flash)
    , faults_(faults)
    , timeline_(timings)
{
}

Response StubWrite::failure(std::uint8_t opcode, Error error) const
{
    return stub::failure(opcode, error, confirmed_);
}

std::optional<Response> StubWrite::takePendingError(std::uint8_t opcode)
{
    if (!pending_)
        return std::nullopt;
    return failure(opcode, *std::exchange(pending_, std::nullopt));
}

void StubWrite::fail(Error error)
{
    pending_ = error;
    open_.reset();
    timeline_.closeWrite();
}

// Words: size, blocks, block size, offset [, encrypted]. The previous write's
// work ends first and the flash goes idle; a refused BEGIN answers 0 and
// leaves no write open.
StubWrite::Reply StubWrite::begin(const Request& request, Time now, std::uint32_t flashSize)
{
    const Time ready = timeline_.flashIdleFrom(std::max(now, workDone_));
    if (auto pending = takePendingError(request.opcode))
        return {pending, ready};
    const std::span<const std::uint8_t> data(request.data);
    const auto refuse = [&](Error error) -> Reply {
        open_.reset();
        timeline_.closeWrite();
        return {stub::failure(request.opcode, error), ready};
    };
    if (data.size() != 16 && data.size() != 20)
        return refuse(Error::BadLength);
    const std::uint32_t size = readLe32(data, 0);
    const std::uint32_t blockSize = readLe32(data, 8);
    const std::uint32_t offset = readLe32(data, 12);
    const bool encrypted = data.size() == 20 && readLe32(data, 16) != 0;
    if (blockSize == 0 || blockSize > stub::kMaxBlock)
        return refuse(Error::BadBlockSize);
    if (encrypted)
        return refuse(Error::FlashFailed);
    if (offset % FlashMemory::kSectorSize != 0 || !inFlash(offset, size, flashSize))
        return refuse(Error::OutOfRange);

    // The timeline reads what is there for the blank check first; then the
    // file is erased over the whole range at once, and the timeline says when
    // the chip would have got to each part.
    timeline_.openWrite(ready, offset, size, flash_);
    flash_.erase(offset, std::min<std::uint32_t>(roundUpToSector(size), FlashMemory::kSize - offset));
    open_ = OpenWrite{offset, size, blockSize, 0, 0, std::make_unique<Inflater>()};
    confirmed_ = 0;
    return {stub::success(request.opcode, confirmed_), ready};
}

// Words: length, sequence, 0, 0, then the zlib bytes. The stub looks at a
// block only once the previous block's work is over: that is when its buffer
// is free for the one after.
StubWrite::Reply StubWrite::data(const Request& request, Time now)
{
    const Time ready = std::max(now, workDone_);
    if (auto pending = takePendingError(request.opcode))
        return {pending, ready};
    if (!open_)
        return {failure(request.opcode, Error::NoWriteOpen), ready};
    const std::span<const std::uint8_t> data(request.data);
    if (data.size() < stub::kDataHeaderSize)
        return {failure(request.opcode, Error::BadLength), ready};
    const std::uint32_t length = readLe32(data, 0);
    const std::span<const std::uint8_t> payload = data.subspan(stub::kDataHeaderSize);
    if (length != payload.size() || length > open_->blockSize)
        return {failure(request.opcode, Error::BadLength), ready};

    if (faults_.dropAfterFlashBytes && dataBytesReceived_ + length > *faults_.dropAfterFlashBytes)
        return {std::nullopt, ready};
    dataBytesReceived_ += length;

    const std::uint32_t sequence = readLe32(data, 4);
    if (sequence == open_->expected) {
        // Acknowledged with the count from before this block's work.
        const Response acknowledged = stub::success(request.opcode, confirmed_);
        ++open_->expected;
        workDone_ = apply(payload, ready);
        return {acknowledged, ready};
    }
    // The host lost the acknowledgement of the last block and sends it again.
    if (open_->expected > 0 && sequence == open_->expected - 1)
        return {stub::success(request.opcode, confirmed_), ready};
    return {failure(request.opcode, Error::WrongSequence), ready};
}

StubWrite::Time StubWrite::apply(std::span<const std::uint8_t> payload, Time start)
{
    OpenWrite& write = *open_;
    const std::uint32_t room = write.size - write.inflated;
    std::vector<std::uint8_t> output;
    bool overflowed = false;
    const auto collect = [&](std::span<const std::uint8_t> piece) {
        const std::size_t fits = std::min<std::size_t>(piece.size(), room - output.size());
        output.insert(output.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(fits));
        overflowed = fits < piece.size();
        return !overflowed;
    };
    const Inflater::Result result = write.inflater->feed(payload, collect);
    std::optional<Error> error;
    if (overflowed)
        error = Error::TooMuchData;
    else if (result != Inflater::Result::Ok)
        error = Error::InflateFailed;

    const std::uint32_t address = write.offset + write.inflated;
    if (faults_.programFailBlock && ++blocksAccepted_ == *faults_.programFailBlock) {
        // The page holding the middle of this block's output is ignored:
        // the flasher finds the latch still set and the data not there.
        const std::uint32_t failingPage = (address + static_cast<std::uint32_t>(output.size() / 2)) & ~0xFFu;
        output.resize(failingPage > address ? failingPage - address : 0);
        error = Error::ProgramIgnored;
    }

    flash_.program(address, output);
    write.inflated += static_cast<std::uint32_t>(output.size());
    // The stub programs in pieces of the controller's 64-byte buffer, each
    // inside a page, and a short rest only once the write is complete.
    confirmed_ = write.inflated == write.size ? write.inflated : write.inflated / kProgramPiece * kProgramPiece;
    const Time done = timeline_.programBlock(start, address, static_cast<std::uint32_t>(output.size()));
    if (error)
        fail(*error);
    return done;
}

// Word: 0 reboots once answered, anything else stays in the stub. Answered
// once the flash is idle.
StubWrite::Reply StubWrite::end(const Request& request, Time now, bool& reboot)
{
    reboot = false;
    const Time ready = timeline_.flashIdleFrom(std::max(now, workDone_));
    if (auto pending = takePendingError(request.opcode))
        return {pending, ready};
    if (request.data.size() < 4)
        return {failure(request.opcode, Error::BadLength), ready};
    if (!open_)
        return {failure(request.opcode, Error::NoWriteOpen), ready};
    if (open_->inflated < open_->size)
        return {failure(request.opcode, Error::NotEnoughData), ready};
    open_.reset();
    timeline_.closeWrite();
    reboot = readLe32(request.data, 0) == 0;
    return {stub::success(request.opcode, confirmed_), ready};
}

// Words: address, size, 0, 0. Answered once the flash is idle; an error not
// from the background work answers 0 in place of the confirmed count.
StubWrite::Reply StubWrite::md5(const Request& request, Time now, std::uint32_t flashSize)
{
    const Time ready = timeline_.flashIdleFrom(std::max(now, workDone_));
    if (auto pending = takePendingError(request.opcode))
        return {pending, ready};
    const std::span<const std::uint8_t> data(request.data);
    if (data.size() != 16)
        return {stub::failure(request.opcode, Error::BadLength), ready};
    const std::uint32_t address = readLe32(data, 0);
    const std::uint32_t length = readLe32(data, 4);
    if (!inFlash(address, length, flashSize))
        return {stub::failure(request.opcode, Error::OutOfRange), ready};
    Md5::Digest digest = Md5::of(flash_.read(address, length));
    if (faults_.badMd5)
        digest[0] ^= 0xFF;
    const std::string hex = toHex(digest);
    // The reply leaves once the whole region is read and hashed.
    return {stub::success(request.opcode, 0, std::vector<std::uint8_t>(hex.begin(), hex.end())), ready + md5Timing_.duration(length)};
}

} // namespace esp32c3sim
