#include "esp32c3sim/chip_session.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include <poll.h>

#include "esp32c3sim/line/busy_receiver.h"
#include "esp32c3sim/line/line_speed.h"

namespace esp32c3sim {

namespace {

// Largest command: 8-byte header plus a 16-bit data length.
constexpr std::size_t kMaxFrame = 8 + 0xFFFF;
constexpr std::chrono::milliseconds kHungUpRetry{20};
// Resets are asked for from another thread: the loop looks for one this often.
constexpr std::chrono::milliseconds kResetPoll{20};

} // namespace

ChipSession::ChipSession(SimOptions options)
    : options_(std::move(options))
    , start_(SteadyClock::now())
    , flash_(options_.flashFile, options_.initialFlash)
    , pacer_(options_.timing, UartPacer::kBootBaud, options_.usbSerialJtag)
    , chip_(options_.faults.wrongChip ? kEsp32s3 : kEsp32c3)
    , firmware_(flash_, chip_, options_.faults, options_.timing, options_.stubImage,
                options_.usbSerialJtag ? stub::Link::UsbSerialJtag : stub::Link::Uart0)
    , decoder_(kMaxFrame)
    // The USB link has no line rate to be marginal at.
    , garbler_(options_.usbSerialJtag ? std::nullopt : options_.faults.garbleAboveBaud, options_.faults.garbleAfterBytes,
          options_.faults.garbleBytesPerFlip, options_.faults.garbleSeed)
    , transmitter_(port_, stop_, pacer_, garbler_, {options_.faults.silent, options_.faults.corruptReply})
    , trace_(options_.traceFile, start_)
{
    if (options_.mac)
        firmware_.replaceBoard(*options_.mac, /*keepFlash=*/ true);
}

void ChipSession::stop()
{
    stop_.raise();
    std::unique_lock lock(servingMutex_);
    servingEnded_.wait(lock, [this] { return !serving_; });
}

bool ChipSession::serving() const
{
    std::lock_guard lock(servingMutex_);
    return serving_;
}

void ChipSession::serve()
{
    {
        std::lock_guard lock(servingMutex_);
        if (serving_)
            throw std::logic_error("the simulator is already serving");
        serving_ = true;
    }
    try {
        serveLine();
    } catch (...) {
        endServing();
        throw;
    }
    endServing();
}

void ChipSession::endServing()
{
    std::lock_guard lock(servingMutex_);
    serving_ = false;
    servingEnded_.notify_all();
}

void ChipSession::serveLine()
{
    if (!emitBootOutput())
        return;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::vector<Frame> frames;
    while (port_.isOpen()) {
        const StopSignal::Wake wake = stop_.waitFor(port_.masterFd(), POLLIN, SteadyClock::now() + kResetPoll);
        if (wake == StopSignal::Wake::Stopped)
            return;
        if (events_.takePull())
            powerOff();
        if (const auto mac = events_.takeNewBoard(); mac && !powerOnNewBoard(*mac))
            return;
        if (const auto cause = events_.takeReset(); cause && !resetIntoDownload(*cause))
            return;
        if (wake == StopSignal::Wake::Timeout)
            continue;
        std::size_t count = 0;
        const std::span<std::uint8_t> chunk(buffer.data(), std::min(buffer.size(), pacer_.receiveChunk()));
        switch (port_.read(chunk, count)) {
        case PtyPort::ReadStatus::Data:
            break;
        case PtyPort::ReadStatus::NoData:
            continue;
        case PtyPort::ReadStatus::HungUp:
            if (!stop_.sleepUntil(SteadyClock::now() + kHungUpRetry))
                return;
            continue;
        case PtyPort::ReadStatus::Closed:
            return;
        }
        if (!stop_.sleepUntil(pacer_.received(SteadyClock::now(), count)))
            return;
        // The bridge takes the bytes; no chip hears them.
        if (!powered_)
            continue;
        if (!hostSpeedMatches()) {
            decoder_.garbled();
            continue;
        }
        garbler_.received(chunk.first(count), pacer_.baud());
        decoder_.feed(chunk.first(count), frames);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const FrameResult result = handleFrame(frames, i);
            if (result == FrameResult::Stop)
                return;
            // Frames that arrived with the one that reset the chip met a
            // chip that was not listening yet.
            if (result == FrameResult::Rebooted)
                break;
        }
        frames.clear();
    }
}

// What the host sent while our flasher was busy with the last request: what
// its receiver could hold is taken, the rest is lost.
bool ChipSession::takeArrivedWhileBusy(std::vector<Frame>& frames, bool spareBufferFree)
{
    std::vector<std::uint8_t> arrived;
    std::vector<std::uint8_t> chunk(4096);
    for (;;) {
        std::size_t count = 0;
        const PtyPort::ReadStatus status = port_.read(chunk, count);
        if (status == PtyPort::ReadStatus::Closed)
            return false;
        if (status != PtyPort::ReadStatus::Data)
            break;
        arrived.insert(arrived.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (arrived.empty() || !hostSpeedMatches()) {
        if (!arrived.empty())
            decoder_.garbled();
        return true;
    }
    const std::size_t kept = bytesKeptWhileBusy(decoder_, spareBufferFree, arrived);
    if (kept < arrived.size())
        firmware_.receiveOverflowed();
    const std::span<std::uint8_t> heard(arrived.data(), kept);
    garbler_.received(heard, pacer_.baud());
    decoder_.feed(heard, frames);
    return true;
}

// Bytes sent at a rate the UART is not set to reach the chip as garbage. A
// host whose rate cannot be read is given the benefit of the doubt.
bool ChipSession::hostSpeedMatches() const
{
    if (options_.usbSerialJtag)
        return true; // the USB link has no baud
    const auto hostBaud = port_.hostBaud();
    return !hostBaud || lineSpeedsAgree(*hostBaud, pacer_.baud());
}

bool ChipSession::emitBootOutput()
{
    if (options_.faults.bootNoise && !transmitter_.send(bootNoise()))
        return false;
    return sendBanner(ResetCause::PowerOn);
}

bool ChipSession::sendBanner(ResetCause cause)
{
    const std::string banner = bootBanner(chip_, cause, options_.faults.security.secureDownload);
    return transmitter_.send(std::span(reinterpret_cast<const std::uint8_t*>(banner.data()), banner.size()));
}

// `frames[index]` is handled; what arrives meanwhile is appended.
ChipSession::FrameResult ChipSession::handleFrame(std::vector<Frame>& frames, std::size_t index)
{
    auto request = parseRequest(frames[index]);
    if (!request)
        return FrameResult::Continue;
    ++commandsSeen_;
    const bool lostByOpcode = opcodeFaults_.take(*request);
    const bool replyLost = (options_.faults.lostReply && ++commandsDecoded_ == *options_.faults.lostReply) || lostByOpcode;
    const bool replyLate = options_.faults.lateReply && commandsSeen_ == *options_.faults.lateReply;
    // Past FLASH_END user code owns the UART; the loader's frames mean nothing to it.
    if (!firmware_.listening())
        return FrameResult::Continue;
    // Our flasher on the UART: a late reply is work that held it before it
    // took this request, and what came meanwhile met a FIFO it did not drain.
    // A block's reply goes as the block is taken, so a late one waits behind
    // the previous block's work, which holds the other frame buffer: the
    // block itself fills the spare one.
    const bool flasherOnUart = firmware_.stubRunning() && !options_.usbSerialJtag;
    const bool spareBufferFree = request->opcode != static_cast<std::uint8_t>(Opcode::FlashDeflData) && index + 1 == frames.size();
    const auto late = replyLate ? options_.faults.lateReplyBy : std::chrono::milliseconds(0);
    if (flasherOnUart && late > std::chrono::milliseconds(0)
        && (!waitFor(late) || !takeArrivedWhileBusy(frames, false)))
        return FrameResult::Stop;
    const LoaderOutcome outcome = firmware_.handle(*request, SteadyClock::now());
    trace_.record(*request, outcome, replyLost);
    if (outcome.dropLine && options_.faults.brownOut) {
        firmware_.brownOut();
        transmitter_.dropHeldEmptyFrame();
        decoder_.garbled();
        switchBaud(UartPacer::kBootBaud);
        return FrameResult::Rebooted;
    }
    if (outcome.dropLine && options_.faults.bridgeStays) {
        powerOff();
        dropped_.store(true);
        return FrameResult::Rebooted;
    }
    if (outcome.dropLine) {
        port_.close();
        dropped_.store(true);
        return FrameResult::Stop;
    }
    if (options_.timing && outcome.busy > std::chrono::nanoseconds::zero()
        && (!waitFor(outcome.busy) || (flasherOnUart && !takeArrivedWhileBusy(frames, spareBufferFree))))
        return FrameResult::Stop;
    const auto lateHere = flasherOnUart ? std::chrono::milliseconds(0) : late;
    if (!outcome.replies.empty() && !waitFor(options_.faults.replyDelay + options_.latency + lateHere))
        return FrameResult::Stop;
    if (!replyLost) {
        for (const Response& reply : outcome.replies) {
            if (!transmitter_.sendReply(reply))
                return FrameResult::Stop;
        }
    }
    if (outcome.newBaud)
        switchBaud(*outcome.newBaud);
    if (outcome.emptyFrameAfter && !replyLost) {
        if (options_.usbSerialJtag)
            transmitter_.holdEmptyFrame();
        else if (!transmitter_.sendEmptyFrame())
            return FrameResult::Stop;
    }
    // Sent by the code that now runs, whatever became of the replies.
    if (!outcome.unsolicitedAfter.empty() && !options_.faults.silent
        && (!options_.timing || waitFor(outcome.unsolicitedDelay)) && !transmitter_.send(slipEncode(outcome.unsolicitedAfter)))
        return FrameResult::Stop;
    if (outcome.next == LoaderOutcome::Next::Reboot) {
        // Whatever the host sent meanwhile reached a chip that was resetting.
        transmitter_.dropHeldEmptyFrame();
        decoder_.garbled();
        switchBaud(UartPacer::kBootBaud);
        return sendBanner(ResetCause::SoftwareReset) ? FrameResult::Rebooted : FrameResult::Stop;
    }
    return FrameResult::Continue;
}

// What the chip does when the host's DTR/RTS sequence resets it, through the
// USB-Serial/JTAG peripheral or a bridge board's EN and GPIO9: the ROM loader
// again, in download mode.
bool ChipSession::resetIntoDownload(ResetCause cause)
{
    if (!powered_)
        return true; // no board on the fixture to reset
    transmitter_.dropHeldEmptyFrame();
    decoder_.garbled();
    firmware_.reset();
    switchBaud(UartPacer::kBootBaud);
    return sendBanner(cause);
}

void ChipSession::powerOff()
{
    powered_ = false;
    decoder_.garbled();
}

bool ChipSession::powerOnNewBoard(const RegisterMap::Mac& mac)
{
    firmware_.replaceBoard(mac);
    powered_ = true;
    transmitter_.dropHeldEmptyFrame();
    decoder_.garbled();
    switchBaud(UartPacer::kBootBaud);
    return sendBanner(ResetCause::PowerOn);
}

bool ChipSession::waitFor(std::chrono::nanoseconds duration)
{
    return duration <= std::chrono::nanoseconds::zero() || stop_.sleepUntil(SteadyClock::now() + duration);
}

void ChipSession::switchBaud(std::uint32_t baud)
{
    pacer_.setBaud(baud);
    baud_.store(baud);
}

} // namespace esp32c3sim
