#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "esp32c3sim/base/stop_signal.h"

namespace esp32c3sim {

// The UART's line rate: 10 bits per byte (start, 8 data, stop) at the current
// baud, separately for each direction. The pty itself moves bytes instantly,
// so the simulator asks here when a byte would really have arrived or left.
// Over USB-Serial/JTAG there is no baud: bytes move at USB full speed.
class UartPacer {
public:
    static constexpr std::uint32_t kBootBaud = 115200;
    static constexpr int kBitsPerByte = 10;
    // The most a full-speed bulk endpoint carries: 19 packets of 64 bytes in
    // each 1 ms frame (USB 2.0, 5.8.4). An upper bound: it does not flatter
    // the flash, which is what limits a write over this link.
    static constexpr std::uint32_t kUsbFullSpeedBytesPerSecond = 19 * 64 * 1000;

    explicit UartPacer(bool enabled, std::uint32_t baud = kBootBaud, bool usbFullSpeed = false);

    std::uint32_t baud() const { return baud_; }
    void setBaud(std::uint32_t baud) { baud_ = baud; }

    // How many bytes to take from the pty at once: a few milliseconds of line
    // time, so the host's writes are drained at about the line rate.
    std::size_t receiveChunk() const;

    // When `count` bytes picked up at `now` have fully crossed the line.
    SteadyClock::time_point received(SteadyClock::time_point now, std::size_t count);
    // When `count` bytes queued at `now` would have been fully sent.
    SteadyClock::time_point transmitted(SteadyClock::time_point now, std::size_t count);

private:
    std::chrono::nanoseconds lineTime(std::size_t count) const;

    bool enabled_;
    bool usbFullSpeed_;
    std::uint32_t baud_;
    SteadyClock::time_point receiveLineFree_{};
    SteadyClock::time_point transmitLineFree_{};
};

} // namespace esp32c3sim
