#include "esp32c3sim/flasher/stub_flasher.h"

#include <utility>

#include <algorithm>
#include <iterator>

#include "esp32c3sim/base/bytes.h"
#include "esp32c3sim/flasher/stub_startup.h"

namespace esp32c3sim {

namespace {

using stub::Error;

NorFlashTimings timingsFor(bool timing, const FaultPlan& faults)
{
    if (timing)
        return faults.slowFlash ? NorFlashTimings::datasheetMaxima() : NorFlashTimings{};
    return NorFlashTimings{std::chrono::microseconds(0), std::chrono::microseconds(0), std::chrono::microseconds(0),
                           std::chrono::nanoseconds(0), std::chrono::microseconds(0)};
}

LoaderOutcome replyWith(Response response)
{
    LoaderOutcome outcome;
    outcome.replies.push_back(std::move(response));
    return outcome;
}

LoaderOutcome refuse(const Request& request, Error error)
{
    return replyWith(stub::failure(request.opcode, error));
}

// Where READ_REG may look: peripherals but their FIFOs, internal RAM on the
// data bus, ROM.
bool readable(std::uint32_t address)
{
    struct Range {
        std::uint32_t first;
        std::uint32_t end;
    };
    static constexpr Range kReadable[] = {
        {0x60000000, 0x60100000},
        {0x3FC80000, 0x3FCE0000},
        {0x40000000, 0x40060000},
    };
    // Reading a FIFO register pops a byte the line needs: UART0, UART1, USB.
    if (address == 0x60000000 || address == 0x60010000 || address == 0x60043000)
        return false;
    return address % 4 == 0 && std::any_of(std::begin(kReadable), std::end(kReadable), [address](const Range& range) {
               return address >= range.first && address < range.end;
           });
}

} // namespace

StubFlasher::StubFlasher(FlashMemory& flash, const RegisterMap& registers, const FaultPlan& faults, bool timing)
    : registers_(registers)
    , write_(flash, faults, timingsFor(timing, faults))
    , flashCheck_(checkFlash(faults))
    , receiveOverflowAt_(faults.receiveOverflowAt)
{
}

// The emulator's and a common board's flash: a GigaDevice GD25Q32, C8 40 16;
// or the part `--flash-id` names. The greeting carries it as 0x9F reads it,
// manufacturer in the low byte.
stub::FlashCheck StubFlasher::checkFlash(const FaultPlan& faults)
{
    const std::uint32_t maker = faults.flashId.value_or(0xC84016);
    const std::uint32_t kJedecId = (maker >> 16) | (maker & 0xFF00) | (maker & 0xFF) << 16;
    const NorFlashTimings timings = faults.slowFlash ? NorFlashTimings::datasheetMaxima() : NorFlashTimings{};
    const std::chrono::nanoseconds startup = stubFlashStartupTime(faults, timings);
    switch (faults.flashState) {
    case FaultPlan::FlashState::Absent:
        // Its status reads all ones too, busy: the wait for idle after
        // resume runs to its bound before the ID is read.
        return {0xFFFFFF, Error::NoFlash, startup};
    case FaultPlan::FlashState::Locked:
        return {kJedecId, Error::FlashProtected, startup};
    case FaultPlan::FlashState::StatusStuck:
        // After resume the stub waits for idle as long as a resumed 64 KB
        // block erase may take, then gives up.
        return {kJedecId, Error::FlashTimeout, startup};
    case FaultPlan::FlashState::Protected: // the stub clears them
    case FaultPlan::FlashState::Normal:
        break;
    }
    return {kJedecId, std::nullopt, startup};
}

// The stub takes the next frame once the work on the last block is over.
LoaderOutcome StubFlasher::handle(const Request& request, Time now)
{
    if (request.data.size() > stub::kMaxRequestData)
        return {};
    const Time ready = std::max(now, write_.workDone());
    // Nothing of a request whose CRC fails is trusted, not even its opcode.
    const bool overflowed = receiveOverflowAt_ && ++commandsDecoded_ == *receiveOverflowAt_;
    LoaderOutcome outcome = request.declaredLength != request.data.size() ? refuse(request, Error::BadLength)
        : !stub::crcHolds(request)                                      ? refuse(request, Error::BadCrc)
        : overflowed || std::exchange(bytesLost_, false)                ? refuse(request, Error::ReceiveOverflow)
                                                                        : dispatch(request, now);
    outcome.busy = std::max(outcome.busy, std::chrono::duration_cast<std::chrono::nanoseconds>(ready - now));
    return outcome;
}

LoaderOutcome StubFlasher::dispatch(const Request& request, Time now)
{
    const std::span<const std::uint8_t> data(request.data);
    switch (static_cast<Opcode>(request.opcode)) {
    case Opcode::Sync:
        return replyWith(stub::success(request.opcode));
    case Opcode::ReadReg:
        return readRegister(request);
    case Opcode::SpiSetParams:
        if (data.size() != 24)
            return refuse(request, Error::BadLength);
        // 24-bit flash addresses reach 16 MB at most.
        if (readLe32(data, 4) == 0 || readLe32(data, 4) > 0x1000000)
            return refuse(request, Error::OutOfRange);
        flashSize_ = readLe32(data, 4);
        return replyWith(stub::success(request.opcode));
    case Opcode::SpiAttach:
        if (data.size() != 4 && data.size() != 8)
            return refuse(request, Error::BadLength);
        return replyWith(stub::success(request.opcode));
    case Opcode::ChangeBaudrate: {
        if (data.size() != 8 || readLe32(data, 0) == 0)
            return refuse(request, Error::BadLength);
        LoaderOutcome outcome = replyWith(stub::success(request.opcode));
        outcome.newBaud = readLe32(data, 0);
        return outcome;
    }
    case Opcode::FlashDeflBegin:
        if (flashCheck_.error)
            return refuse(request, *flashCheck_.error);
        return write(write_.begin(request, now, flashSize_), now);
    case Opcode::FlashDeflData:
        return write(write_.data(request, now), now);
    case Opcode::FlashDeflEnd: {
        bool reboot = false;
        LoaderOutcome outcome = write(write_.end(request, now, reboot), now);
        if (reboot)
            outcome.next = LoaderOutcome::Next::Reboot;
        return outcome;
    }
    case Opcode::SpiFlashMd5:
        return write(write_.md5(request, now, flashSize_), now);
    default:
        return refuse(request, Error::UnknownCommand);
    }
}

LoaderOutcome StubFlasher::readRegister(const Request& request) const
{
    if (request.data.size() != 4)
        return refuse(request, Error::BadLength);
    const std::uint32_t address = readLe32(request.data, 0);
    if (!readable(address))
        return refuse(request, Error::BadLength);
    return replyWith(stub::success(request.opcode, registers_.read(address)));
}

// A write reply without a response is a block the line cut off.
LoaderOutcome StubFlasher::write(StubWrite::Reply reply, Time now) const
{
    LoaderOutcome outcome;
    if (!reply.response) {
        outcome.dropLine = true;
        return outcome;
    }
    outcome.replies.push_back(std::move(*reply.response));
    outcome.busy = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(reply.at, now) - now);
    return outcome;
}

} // namespace esp32c3sim
