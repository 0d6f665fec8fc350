#include "esp32c3sim/simulator.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <poll.h>

#include "esp32c3sim/base/opcode_faults.h"
#include "esp32c3sim/base/stop_signal.h"
#include "esp32c3sim/chip_firmware.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/line/busy_receiver.h"
#include "esp32c3sim/line/line_garbler.h"
#include "esp32c3sim/line/line_speed.h"
#include "esp32c3sim/line/pty_port.h"
#include "esp32c3sim/line/slip.h"
#include "esp32c3sim/line/uart_pacer.h"
#include "esp32c3sim/trace_log.h"

namespace esp32c3sim {

namespace {

// Largest command: 8-byte header plus a 16-bit data length.
constexpr std::size_t kMaxFrame = 8 + 0xFFFF;
// A host that stops reading replies must not wedge the chip for ever.
constexpr std::chrono::seconds kStalledHostTimeout{2};
constexpr std::chrono::milliseconds kHungUpRetry{20};
// Resets are asked for from another thread: the loop looks for one this often.
constexpr std::chrono::milliseconds kResetPoll{20};

} // namespace

class Simulator::Engine {
public:
    explicit Engine(SimOptions options)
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
              options_.faults.garbleBytesPerFlip)
        , trace_(options_.traceFile, start_)
    {
        if (options_.mac)
            firmware_.replaceBoard(*options_.mac, /*keepFlash=*/ true);
    }

    const std::string& devicePath() const { return port_.devicePath(); }

    // Wakes the serving loop and waits until serve() has let go of the engine.
    // Never from inside serve() itself.
    void stop()
    {
        stop_.raise();
        std::unique_lock lock(servingMutex_);
        servingEnded_.wait(lock, [this] { return !serving_; });
    }

    bool serving() const
    {
        std::lock_guard lock(servingMutex_);
        return serving_;
    }

    bool lineDropped() const { return dropped_.load(); }
    // The latest request wins; the serving loop acts on it.
    void requestReset(ResetCause cause) { pendingReset_.store(static_cast<int>(cause) + 1); }
    void requestPull() { pullPending_.store(true); }
    void requestNewBoard(const RegisterMap::Mac& mac)
    {
        const std::lock_guard lock(boardMutex_);
        pendingBoard_ = mac;
    }
    std::uint32_t currentBaud() const { return baud_.load(); }

    std::string backgroundError() const
    {
        std::lock_guard lock(errorMutex_);
        return backgroundError_;
    }

    void setBackgroundError(std::string message)
    {
        std::lock_guard lock(errorMutex_);
        backgroundError_ = std::move(message);
    }

    void serve()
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

private:
    void endServing()
    {
        std::lock_guard lock(servingMutex_);
        serving_ = false;
        servingEnded_.notify_all();
    }

    void serveLine()
    {
        if (!emitBootOutput())
            return;
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::vector<Frame> frames;
        while (port_.isOpen()) {
            const StopSignal::Wake wake = stop_.waitFor(port_.masterFd(), POLLIN, SteadyClock::now() + kResetPoll);
            if (wake == StopSignal::Wake::Stopped)
                return;
            if (pullPending_.exchange(false))
                powerOff();
            if (const auto mac = takePendingBoard(); mac && !powerOnNewBoard(*mac))
                return;
            if (const int pending = pendingReset_.exchange(0); pending != 0 && !resetIntoDownload(static_cast<ResetCause>(pending - 1)))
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

    // What the host sent while our flasher was busy with the last request:
    // what its receiver could hold is taken, the rest is lost.
    bool takeArrivedWhileBusy(std::vector<Frame>& frames, bool spareBufferFree)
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

    // Bytes sent at a rate the UART is not set to reach the chip as garbage.
    // A host whose rate cannot be read is given the benefit of the doubt.
    bool hostSpeedMatches() const
    {
        if (options_.usbSerialJtag)
            return true; // the USB link has no baud
        const auto hostBaud = port_.hostBaud();
        return !hostBaud || lineSpeedsAgree(*hostBaud, pacer_.baud());
    }

    bool emitBootOutput()
    {
        if (options_.faults.bootNoise && !options_.faults.silent && !send(bootNoise()))
            return false;
        return sendBanner(ResetCause::PowerOn);
    }

    bool sendBanner(ResetCause cause)
    {
        if (options_.faults.silent)
            return true;
        const std::string banner = bootBanner(chip_, cause, options_.faults.security.secureDownload);
        return send(std::span(reinterpret_cast<const std::uint8_t*>(banner.data()), banner.size()));
    }

    enum class FrameResult { Continue, Rebooted, Stop };

    // `frames[index]` is handled; what arrives meanwhile is appended.
    FrameResult handleFrame(std::vector<Frame>& frames, std::size_t index)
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
        // Our flasher on the UART: a late reply is work that held it before
        // it took this request, and what came meanwhile met a FIFO it did not
        // drain. A block's reply goes as the block is taken, so a late one
        // waits behind the previous block's work, which holds the other frame
        // buffer: the block itself fills the spare one.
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
            emptyFrameHeld_ = false;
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
                if (!sendReply(reply))
                    return FrameResult::Stop;
            }
        }
        if (outcome.newBaud)
            switchBaud(*outcome.newBaud);
        if (outcome.emptyFrameAfter && !replyLost) {
            // The ROM writes it to the USB endpoint without handing the
            // packet over: it leaves with the next reply, or is lost to a reset.
            if (options_.usbSerialJtag)
                emptyFrameHeld_ = true;
            else if (!sendEmptyFrame())
                return FrameResult::Stop;
        }
        // Sent by the code that now runs, whatever became of the replies.
        if (!outcome.unsolicitedAfter.empty() && !options_.faults.silent
            && (!options_.timing || waitFor(outcome.unsolicitedDelay)) && !send(slipEncode(outcome.unsolicitedAfter)))
            return FrameResult::Stop;
        if (outcome.next == LoaderOutcome::Next::Reboot) {
            // Whatever the host sent meanwhile reached a chip that was resetting.
            emptyFrameHeld_ = false;
            decoder_.garbled();
            switchBaud(UartPacer::kBootBaud);
            return sendBanner(ResetCause::SoftwareReset) ? FrameResult::Rebooted : FrameResult::Stop;
        }
        return FrameResult::Continue;
    }

    // What the chip does when the host's DTR/RTS sequence resets it, through
    // the USB-Serial/JTAG peripheral or a bridge board's EN and GPIO9: the ROM
    // loader again, in download mode.
    bool resetIntoDownload(ResetCause cause)
    {
        if (!powered_)
            return true; // no board on the fixture to reset
        emptyFrameHeld_ = false;
        decoder_.garbled();
        firmware_.reset();
        switchBaud(UartPacer::kBootBaud);
        return sendBanner(cause);
    }

    void powerOff()
    {
        powered_ = false;
        decoder_.garbled();
    }

    std::optional<RegisterMap::Mac> takePendingBoard()
    {
        const std::lock_guard lock(boardMutex_);
        return std::exchange(pendingBoard_, std::nullopt);
    }

    bool powerOnNewBoard(const RegisterMap::Mac& mac)
    {
        firmware_.replaceBoard(mac);
        powered_ = true;
        emptyFrameHeld_ = false;
        decoder_.garbled();
        switchBaud(UartPacer::kBootBaud);
        return sendBanner(ResetCause::PowerOn);
    }

    bool waitFor(std::chrono::nanoseconds duration)
    {
        return duration <= std::chrono::nanoseconds::zero() || stop_.sleepUntil(SteadyClock::now() + duration);
    }

    void switchBaud(std::uint32_t baud)
    {
        pacer_.setBaud(baud);
        baud_.store(baud);
    }

    bool sendEmptyFrame()
    {
        if (options_.faults.silent)
            return true;
        constexpr std::uint8_t kEmptyFrame[] = {0xC0, 0xC0};
        return send(kEmptyFrame);
    }

    bool sendReply(const Response& reply)
    {
        if (options_.faults.silent)
            return true;
        std::vector<std::uint8_t> packet = encodeResponse(reply);
        ++repliesSent_;
        if (options_.faults.corruptReply && *options_.faults.corruptReply == repliesSent_) {
            for (std::uint8_t& byte : packet)
                byte ^= 0xFF;
        }
        if (std::exchange(emptyFrameHeld_, false) && !sendEmptyFrame())
            return false;
        return send(slipEncode(packet));
    }

    // Holds the bytes back until the line would have carried them, then hands
    // them to the pty. False when stopped.
    bool send(std::span<const std::uint8_t> bytes)
    {
        std::vector<std::uint8_t> garbled;
        if (garbler_.garbles(pacer_.baud())) {
            garbled.assign(bytes.begin(), bytes.end());
            garbler_.sent(garbled);
            bytes = garbled;
        }
        if (!stop_.sleepUntil(pacer_.transmitted(SteadyClock::now(), bytes.size())))
            return false;
        while (!bytes.empty() && port_.isOpen()) {
            const std::size_t written = port_.write(bytes);
            bytes = bytes.subspan(written);
            if (written > 0)
                continue;
            switch (stop_.waitFor(port_.masterFd(), POLLOUT, SteadyClock::now() + kStalledHostTimeout)) {
            case StopSignal::Wake::Stopped:
                return false;
            case StopSignal::Wake::Timeout:
                return true; // nobody reads: the rest is lost, as on a real line
            case StopSignal::Wake::Ready:
                break;
            }
        }
        return true;
    }

    SimOptions options_;
    SteadyClock::time_point start_;
    FlashMemory flash_;
    PtyPort port_;
    StopSignal stop_;
    UartPacer pacer_;
    const ChipIdentity& chip_;
    ChipFirmware firmware_;
    SlipDecoder decoder_;
    LineGarbler garbler_;
    TraceLog trace_;
    std::uint64_t repliesSent_ = 0;
    std::uint64_t commandsDecoded_ = 0;
    std::uint64_t commandsSeen_ = 0;
    OpcodeFaults opcodeFaults_{options_.faults.opcodeFaults};
    std::atomic<bool> dropped_{false};
    bool emptyFrameHeld_ = false; // over USB: an empty frame waits in the endpoint
    std::atomic<int> pendingReset_{0}; // a ResetCause + 1; 0 for none
    std::atomic<bool> pullPending_{false};
    std::mutex boardMutex_;
    std::optional<RegisterMap::Mac> pendingBoard_;
    bool powered_ = true; // a board sits on the port; the serving thread's own
    std::atomic<std::uint32_t> baud_{UartPacer::kBootBaud};
    mutable std::mutex errorMutex_;
    std::string backgroundError_;
    mutable std::mutex servingMutex_;
    std::condition_variable servingEnded_;
    bool serving_ = false;
};

Simulator::Simulator(SimOptions options)
    : engine_(std::make_unique<Engine>(std::move(options)))
{
}

Simulator::~Simulator()
{
    stop();
}

const std::string& Simulator::devicePath() const
{
    return engine_->devicePath();
}

void Simulator::run()
{
    engine_->serve();
}

void Simulator::start()
{
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable())
        return;
    thread_ = std::thread([engine = engine_.get()] {
        try {
            engine->serve();
        } catch (const std::exception& error) {
            engine->setBackgroundError(error.what());
        }
    });
}

// Every caller waits for serving to end; the thread is joined under the lock,
// so a second caller finds it joined already.
void Simulator::stop()
{
    engine_->stop();
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Simulator::serving() const
{
    return engine_->serving();
}

bool Simulator::lineDropped() const
{
    return engine_->lineDropped();
}

std::uint32_t Simulator::currentBaud() const
{
    return engine_->currentBaud();
}

void Simulator::resetFromUsb()
{
    engine_->requestReset(ResetCause::UsbReset);
}

void Simulator::pullBoard()
{
    engine_->requestPull();
}

void Simulator::placeNewBoard(const std::array<std::uint8_t, 6>& mac)
{
    engine_->requestNewBoard(mac);
}

void Simulator::resetFromEnPin()
{
    engine_->requestReset(ResetCause::PowerOn);
}

std::string Simulator::backgroundError() const
{
    return engine_->backgroundError();
}

} // namespace esp32c3sim
