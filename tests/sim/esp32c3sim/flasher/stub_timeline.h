#pragma once

#include <cstdint>
#include <deque>

#include "esp32c3sim/base/stop_signal.h"
#include "esp32c3sim/flash/flash_timing.h"

namespace esp32c3sim {

// When our RAM flasher's background work ends, so that its replies go out
// when the chip's would. No clock of its own: the caller says when things
// happen.
//
// The model:
// - the UART receives by interrupt while the CPU and the flash work, so the
//   line is never the stub's concern here (the caller paces it);
// - one flash chip does one erase or page program at a time;
// - BEGIN queues the erases of its range (flash_timing.h: 64 KB blocks where
//   a whole aligned block lies inside, sectors elsewhere) in address order,
//   and the stub issues the next one whenever the flash is otherwise idle;
// - a block's output is programmed once the block is acknowledged, after the
//   erase running at that moment and any queued erase its pages still need;
// - inflating is left out: the CPU inflates the next page while the flash
//   programs the last one, and a page program (0.7 ms) outlasts inflating
//   256 bytes, so the flash sets the pace.
// Figures: NorFlashTimings (datasheet typical erase and program times).
class StubTimeline {
public:
    using Time = SteadyClock::time_point;

    explicit StubTimeline(NorFlashTimings timings);

    // A write of [offset, offset + length) opens at `at`.
    void openWrite(Time at, std::uint32_t offset, std::uint32_t length);
    // The write ends (done or failed): no more erases are issued for it.
    void closeWrite();
    // Programs [address, address + length) from `start` on; returns when the
    // last page is done.
    Time programBlock(Time start, std::uint32_t address, std::uint32_t length);
    // When a command that reads the flash, arriving at `now`, can start: once
    // the erase or program under way is done.
    Time flashIdleFrom(Time now);

private:
    // The flash erases ahead while nothing else needs it, up to `until`.
    void issueIdleErases(Time until);

    FlashTimingModel model_;
    std::deque<FlashTimingModel::EraseOperation> queued_;
    Time flashFree_{};
};

} // namespace esp32c3sim
