#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "esp32c3sim/base/packet.h"

namespace esp32c3sim {

class LineGarbler;
class PtyPort;
class StopSignal;
class UartPacer;

// What the chip sends to the host: held back until the line would have
// carried it, garbled where the line is bad, lost once nobody reads it.
class ChipTransmitter {
public:
    struct Faults {
        bool silent = false;                     // the chip sends nothing at all
        std::optional<std::uint64_t> corruptReply; // this reply (1-based) goes inverted
    };

    ChipTransmitter(PtyPort& port, StopSignal& stop, UartPacer& pacer, LineGarbler& garbler, Faults faults);

    // Each returns false when stopped.
    bool send(std::span<const std::uint8_t> bytes);
    bool sendReply(const Response& reply);
    bool sendEmptyFrame();

    // Over USB the ROM writes an empty frame to the endpoint without handing
    // the packet over: it leaves with the next reply, or a reset loses it.
    void holdEmptyFrame() { emptyFrameHeld_ = true; }
    void dropHeldEmptyFrame() { emptyFrameHeld_ = false; }

private:
    PtyPort& port_;
    StopSignal& stop_;
    UartPacer& pacer_;
    LineGarbler& garbler_;
    Faults faults_;
    std::uint64_t repliesSent_ = 0;
    bool emptyFrameHeld_ = false;
};

} // namespace esp32c3sim
