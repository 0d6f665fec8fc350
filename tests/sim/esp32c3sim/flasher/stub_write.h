#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flash/inflater.h"
#include "esp32c3sim/flash/md5_timing.h"
#include "esp32c3sim/flasher/stub_protocol.h"
#include "esp32c3sim/flasher/stub_timeline.h"

namespace esp32c3sim {

// Our RAM flasher's compressed write: FLASH_DEFL_BEGIN/DATA/END and
// SPI_FLASH_MD5, with the sequence rules, the confirmed count and the
// background error of stub/PROTOCOL.md. A block is acknowledged before it is
// inflated and programmed; that work is done here at once, while the
// timeline says when it would be over, and every reply that concerns the
// write waits for it.
class StubWrite {
public:
    using Time = StubTimeline::Time;

    struct Reply {
        std::optional<Response> response; // none when the line is cut
        Time at{};                        // not before then
    };

    StubWrite(FlashMemory& flash, const FaultPlan& faults, NorFlashTimings timings);

    // When the work on the last accepted block is over.
    Time workDone() const { return workDone_; }

    Reply begin(const Request& request, Time now, std::uint32_t flashSize);
    Reply data(const Request& request, Time now);
    // `reboot` is set when a successful END asks for a reset.
    Reply end(const Request& request, Time now, bool& reboot);
    Reply md5(const Request& request, Time now, std::uint32_t flashSize);

private:
    struct OpenWrite {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t blockSize = 0;
        std::uint32_t expected = 0;
        std::uint32_t inflated = 0;
        std::unique_ptr<Inflater> inflater;
    };

    // The background error not yet reported, as the reply to `opcode`.
    std::optional<Response> takePendingError(std::uint8_t opcode);
    Response failure(std::uint8_t opcode, stub::Error error) const;
    // Inflates and programs one accepted block from `start` on; returns when
    // that work is over.
    Time apply(std::span<const std::uint8_t> payload, Time start);
    void fail(stub::Error error);

    FlashMemory& flash_;
    FaultPlan faults_;
    StubTimeline timeline_;
    Md5Timing md5Timing_ = Md5Timing::ourFlasher();
    std::optional<OpenWrite> open_;
    std::optional<stub::Error> pending_;
    std::uint32_t confirmed_ = 0;
    Time workDone_{};
    std::uint64_t dataBytesReceived_ = 0;
    std::uint64_t blocksAccepted_ = 0;
};

} // namespace esp32c3sim
