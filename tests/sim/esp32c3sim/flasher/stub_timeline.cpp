/*
 * Reckons when the flash is free from one moment, flashFree_, and the erases not yet issued; a
 * program or an idle query first catches up on erases due by then.
 */
#include "esp32c3sim/flasher/stub_timeline.h"

#include <algorithm>

namespace esp32c3sim {

StubTimeline::StubTimeline(NorFlashTimings timings)
    : model_(timings)
{
}

void StubTimeline::openWrite(Time at, std::uint32_t offset, std::uint32_t length)
{
    const auto operations = model_.eraseOperations(offset, length);
    queued_.assign(operations.begin(), operations.end());
    // Erases cannot start before the write opens, nor while earlier work still runs.
    flashFree_ = std::max(flashFree_, at);
}

void StubTimeline::closeWrite()
{
    queued_.clear();
}

// An erase is issued the moment the flash is free, so each one that starts
// before `until` runs to its end.
void StubTimeline::issueIdleErases(Time until)
{
    // Free at 10 ms with two 45 ms erases queued, a call for 50 ms issues one, ending at 55.
    while (!queued_.empty() && flashFree_ < until) {
        flashFree_ += queued_.front().duration;
        queued_.pop_front();
    }
}

StubTimeline::Time StubTimeline::programBlock(Time start, std::uint32_t address, std::uint32_t length)
{
    issueIdleErases(start);
    if (length == 0)
        return start;
    Time done = std::max(start, flashFree_);
    const std::uint64_t end = std::uint64_t{address} + length;
    // Address order lets this stop at the first erase beyond the block; the 64-bit end cannot
    // wrap.
    while (!queued_.empty() && queued_.front().address < end) {
        done += queued_.front().duration;
        queued_.pop_front();
    }
    done += model_.continuedProgramTime(address, length);
    flashFree_ = done;
    return done;
}

StubTimeline::Time StubTimeline::flashIdleFrom(Time now)
{
    issueIdleErases(now);
    return std::max(now, flashFree_);
}

} // namespace esp32c3sim
