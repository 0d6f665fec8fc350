/*
 * Feeds the decoder byte by byte to find where draining stops.
 */
#include "esp32c3sim/line/busy_receiver.h"

#include <algorithm>
#include <vector>

namespace esp32c3sim {

std::size_t bytesKeptWhileBusy(SlipDecoder decoder, bool spareBufferFree, std::span<const std::uint8_t> arrived)
{
    std::size_t drained = 0;
    if (spareBufferFree) {
        std::vector<Frame> frames;
        while (drained < arrived.size() && frames.empty())
            decoder.feed(arrived.subspan(drained++, 1), frames);
        if (frames.empty())
            return arrived.size();
    }
    // Of 300 bytes with the first frame ending at byte 100, 228 survive; without a free buffer,
    // 128.
    return std::min(arrived.size(), drained + kUartReceiveFifo);
}

} // namespace esp32c3sim
