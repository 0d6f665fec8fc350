#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "esp32c3sim/base/opcode_faults.h"
#include "esp32c3sim/base/stop_signal.h"
#include "esp32c3sim/board_events.h"
#include "esp32c3sim/chip_firmware.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/line/chip_transmitter.h"
#include "esp32c3sim/line/line_garbler.h"
#include "esp32c3sim/line/pty_port.h"
#include "esp32c3sim/line/slip.h"
#include "esp32c3sim/line/uart_pacer.h"
#include "esp32c3sim/sim_options.h"
#include "esp32c3sim/trace_log.h"

namespace esp32c3sim {

// The chip behind its pty: reads what the host sends at the line's pace,
// hands each frame to the program that runs, and sends the replies, the
// banners after resets and what the faults ask for.
class ChipSession {
public:
    explicit ChipSession(SimOptions options); // throws std::runtime_error
    ChipSession(const ChipSession&) = delete;
    ChipSession& operator=(const ChipSession&) = delete;

    const std::string& devicePath() const { return port_.devicePath(); }
    BoardEvents& events() { return events_; }
    bool lineDropped() const { return dropped_.load(); }
    std::uint32_t currentBaud() const { return baud_.load(); }

    // Serves until stop() or until the drop-after fault cuts the line; throws
    // std::logic_error while already serving.
    void serve();
    // Wakes the serving loop and waits until serve() has let go of the
    // session. Never from inside serve() itself.
    void stop();
    bool serving() const;

private:
    enum class FrameResult { Continue, Rebooted, Stop };

    void endServing();
    void serveLine();
    bool takeArrivedWhileBusy(std::vector<Frame>& frames, bool spareBufferFree);
    bool hostSpeedMatches() const;
    bool emitBootOutput();
    bool sendBanner(ResetCause cause);
    FrameResult handleFrame(std::vector<Frame>& frames, std::size_t index);
    bool resetIntoDownload(ResetCause cause);
    void powerOff();
    bool powerOnNewBoard(const RegisterMap::Mac& mac);
    bool waitFor(std::chrono::nanoseconds duration);
    void switchBaud(std::uint32_t baud);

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
    ChipTransmitter transmitter_;
    TraceLog trace_;
    BoardEvents events_;
    std::uint64_t commandsDecoded_ = 0;
    std::uint64_t commandsSeen_ = 0;
    OpcodeFaults opcodeFaults_{options_.faults.opcodeFaults};
    std::atomic<bool> dropped_{false};
    bool powered_ = true; // a board sits on the port; the serving thread's own
    std::atomic<std::uint32_t> baud_{UartPacer::kBootBaud};
    mutable std::mutex servingMutex_;
    std::condition_variable servingEnded_;
    bool serving_ = false;
};

} // namespace esp32c3sim
