/*
 * Sends bytes to the host in three steps: garble them if the line is bad, wait out their
 * transmission time, then write them to the port. A false result means stopped, so bytes lost to
 * silence or a stalled host still return true. Replies and empty frames both pass through send.
 */
#include "esp32c3sim/line/chip_transmitter.h"

#include <chrono>
#include <utility>
#include <vector>

#include <poll.h>

#include "esp32c3sim/base/stop_signal.h"
#include "esp32c3sim/line/line_garbler.h"
#include "esp32c3sim/line/pty_port.h"
#include "esp32c3sim/line/slip.h"
#include "esp32c3sim/line/uart_pacer.h"

namespace esp32c3sim {

namespace {

// A host that stops reading replies must not wedge the chip for ever.
constexpr std::chrono::seconds kStalledHostTimeout{2};

} // namespace

ChipTransmitter::ChipTransmitter(PtyPort& port, StopSignal& stop, UartPacer& pacer, LineGarbler& garbler, Faults faults)
    : port_(port)
    , stop_(stop)
    , pacer_(pacer)
    , garbler_(garbler)
    , faults_(std::move(faults))
{
}

bool ChipTransmitter::send(std::span<const std::uint8_t> bytes)
{
    if (faults_.silent)
        return true;
    std::vector<std::uint8_t> garbled;
    if (garbler_.garbles(pacer_.baud())) {
        garbled.assign(bytes.begin(), bytes.end());
        garbler_.sent(garbled);
        // The caller's bytes are read-only, so the garbling works on a copy, which must outlive
        // the write loop below.
        bytes = garbled;
    }
    if (!stop_.sleepUntil(pacer_.transmitted(SteadyClock::now(), bytes.size())))
        return false;
    while (!bytes.empty() && port_.isOpen()) {
        const std::size_t written = port_.write(bytes);
        bytes = bytes.subspan(written);
        if (written > 0)
            continue;
        // Reached only when the port took nothing; the deadline starts anew each time, so a slow
        // reader is not cut off.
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

bool ChipTransmitter::sendReply(const Response& reply)
{
    std::vector<std::uint8_t> packet = encodeResponse(reply);
    ++repliesSent_;
    if (faults_.corruptReply && *faults_.corruptReply == repliesSent_) {
        // Inverted before SLIP encoding, so the frame stays well formed and only its contents are
        // wrong.
        for (std::uint8_t& byte : packet)
            byte ^= 0xFF;
    }
    // The flag is cleared before sending, so a held frame goes out once, ahead of this reply.
    if (std::exchange(emptyFrameHeld_, false) && !sendEmptyFrame())
        return false;
    return send(slipEncode(packet));
}

bool ChipTransmitter::sendEmptyFrame()
{
    constexpr std::uint8_t kEmptyFrame[] = {0xC0, 0xC0};
    return send(kEmptyFrame);
}

} // namespace esp32c3sim
