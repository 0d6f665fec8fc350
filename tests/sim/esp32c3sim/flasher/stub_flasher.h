#pragma once

#include <cstdint>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flasher/stub_write.h"
#include "esp32c3sim/rom/register_map.h"

namespace esp32c3sim {

// Our RAM flasher as stub/PROTOCOL.md defines it, in place of the code the
// simulator cannot run: each command packet becomes its reply and the time
// it goes out. It does no I/O and keeps no clock; the caller says when each
// command arrived and paces the line.
class StubFlasher {
public:
    using Time = StubTimeline::Time;

    // Without timing the flash work takes no time at all.
    StubFlasher(FlashMemory& flash, const RegisterMap& registers, const FaultPlan& faults, bool timing);

    // What the stub found when it looked at the flash at its start.
    static stub::FlashCheck checkFlash(const FaultPlan& faults);

    // `now` is when the command finished arriving; the outcome's busy time
    // runs from then to its reply.
    LoaderOutcome handle(const Request& request, Time now);
    // Bytes were lost to its full receive FIFO: the next request is answered
    // CE and not acted on, as its check of the overflow flag does.
    void receiveOverflowed() { bytesLost_ = true; }

private:
    LoaderOutcome dispatch(const Request& request, Time now);
    LoaderOutcome readRegister(const Request& request) const;
    LoaderOutcome write(StubWrite::Reply reply, Time now) const;

    const RegisterMap& registers_;
    StubWrite write_;
    std::uint32_t flashSize_ = stub::kDefaultFlashSize;
    stub::FlashCheck flashCheck_;
    std::optional<std::uint64_t> receiveOverflowAt_;
    std::uint64_t commandsDecoded_ = 0;
    bool bytesLost_ = false;
};

} // namespace esp32c3sim
