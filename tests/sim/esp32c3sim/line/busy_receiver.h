#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "esp32c3sim/line/slip.h"

namespace esp32c3sim {

// The chip's UART receive FIFO.
inline constexpr std::size_t kUartReceiveFifo = 128;

// How many of `arrived`, the bytes that reached the chip while our RAM
// flasher was busy with a request (a flash wait), survive. Its receive
// interrupt keeps draining the FIFO into its one spare frame buffer while
// that buffer is free (`spareBufferFree`); once a whole frame lies there it
// stops, and the FIFO holds 128 bytes more. The rest is lost, as on silicon.
// `decoder` is the line's state when the bytes began to arrive.
std::size_t bytesKeptWhileBusy(SlipDecoder decoder, bool spareBufferFree, std::span<const std::uint8_t> arrived);

} // namespace esp32c3sim
