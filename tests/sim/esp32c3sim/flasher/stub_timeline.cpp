#include "esp32c3sim/flasher/stub_timeline.h"

#include <algorithm>
#include <span>
#include <utility>

namespace esp32c3sim {

namespace {

constexpr std::uint32_t kBlankProbe = 256;

// How many bytes the blank check reads: up to the probe holding the first
// byte that is not 0xFF, or all of it; and whether it found one.
std::pair<std::uint32_t, bool> blankCheck(std::span<const std::uint8_t> region)
{
    const auto first = std::find_if(region.begin(), region.end(), [](std::uint8_t byte) { return byte != 0xFF; });
    if (first == region.end())
        return {static_cast<std::uint32_t>(region.size()), false};
    const auto index = static_cast<std::uint32_t>(first - region.begin());
    return {(index / kBlankProbe + 1) * kBlankProbe, true};
}

} // namespace

StubTimeline::StubTimeline(NorFlashTimings timings)
    : model_(timings)
    , readPerByte_(timings.readPerByte)
{
}

void StubTimeline::openWrite(Time at, std::uint32_t offset, std::uint32_t length, const FlashMemory& flash)
{
    queued_.clear();
    for (auto operation : model_.eraseOperations(offset, length)) {
        const std::uint32_t inFile = FlashMemory::contains(operation.address, operation.length)
            ? operation.length
            : (operation.address < FlashMemory::kSize ? FlashMemory::kSize - operation.address : 0);
        const auto [read, needsErase] = blankCheck(flash.read(operation.address, inFile));
        operation.duration = readPerByte_ * read + (needsErase ? operation.duration : std::chrono::nanoseconds(0));
        queued_.push_back(operation);
    }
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
