/*
 * Turns a record of which sent blocks were mangled into advice: carry on, change the block size,
 * or lower the line rate. atRate opens a fresh tally for a rate and blockSent adds each block to
 * it. Until the cable is judged noisy, turnedBad weighs a bad run; after that onNoisyCable handles
 * every block. A StepDown answer leaves a record of the failing rate, and the next atRate with a
 * lower rate turns it into the yardstick for the new one.
 */
#include "write/line_watch.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

constexpr std::size_t kTurnWindow = 4;
constexpr int kTurnFailures = 2;
// A step-down that leaves at least this share of the failures per byte did
// not help.
constexpr double kNoBetter = 0.25;
constexpr int kCleanToGrow = 8;
// While the line is suspect, blocks of a quarter of the largest: the
// verdict comes four times as fast, and a frame broken on the line and run
// into the next stays short enough to be answered rather than dropped.
constexpr int kSuspectHalvings = 2;
constexpr std::size_t kHopelessWindow = 32;
constexpr int kHopelessFailures = 17;

QString hex(std::uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

} // namespace

void LineWatch::atRate(std::uint32_t rate, bool lowest)
{
    // Set before the early return, since a repeated call at the same rate must still refresh it.
    // That call keeps the tally and any pending step-down record.
    _lowest = lowest;
    if (rate == _rate)
        return;
    _steppedFrom = _leaving && rate < _leaving->rate ? _leaving : std::nullopt;
    _leaving.reset();
    _rate = rate;
    _bytesAtRate = 0;
    _failuresAtRate = 0;
    _recent.clear();
}

void LineWatch::useLargestBlock(std::uint32_t largest)
{
    _largest = std::max(largest, kSmallestBlock);
}

std::uint32_t LineWatch::blockSize() const
{
    const int halvings = !_cableNoisy && suspect() ? kSuspectHalvings : _halvings;
    // With a largest block of 0x8000, a suspect line gets 0x8000 >> 2 = 0x2000. A largest block of
    // 0x800 would give 0x200, so it is raised to 0x400.
    return std::max(_largest >> halvings, std::min(kSmallestBlock, _largest));
}

LineWatch::Advice LineWatch::blockSent(std::uint64_t bytes, bool mangled)
{
    _bytesAtRate += bytes;
    _failuresAtRate += mangled ? 1 : 0;
    _recent.push_back(mangled);
    if (_recent.size() > kHopelessWindow)
        _recent.pop_front();
    if (_cableNoisy)
        return onNoisyCable(mangled);
    // An intact block never triggers the verdict, even with two failures still in the window.
    // Mangled, intact, mangled does: two of the last three.
    if (mangled && recentFailures(kTurnWindow) >= kTurnFailures)
        return turnedBad();
    return {};
}

bool LineWatch::suspect() const
{
    return recentFailures(kTurnWindow) > 0;
}

QString LineWatch::takeCableNote()
{
    return std::exchange(_cableNote, QString());
}

double LineWatch::failuresPerByte() const
{
    return _bytesAtRate == 0 ? 0.0 : static_cast<double>(_failuresAtRate) / static_cast<double>(_bytesAtRate);
}

int LineWatch::recentFailures(std::size_t last) const
{
    const auto from = _recent.end() - static_cast<std::ptrdiff_t>(std::min(last, _recent.size()));
    return static_cast<int>(std::count(from, _recent.end(), true));
}

LineWatch::Advice LineWatch::turnedBad()
{
    // Two failures in 40000 bytes at the old rate mean the new rate must need more than 160000
    // bytes for its two, or the step-down counts as useless.
    const bool stepHelped = _steppedFrom && failuresPerByte() < kNoBetter * _steppedFrom->failuresPerByte;
    if (_lowest || (_steppedFrom && !stepHelped)) {
        _cableNoisy = true;
        _halvings = kSuspectHalvings;
        _cableNote = _steppedFrom
            ? QStringLiteral("At %1 baud the line mangles blocks as it did at %2: the cable is noisy, not the rate; smaller blocks instead of a lower rate.")
                  .arg(_rate)
                  .arg(_steppedFrom->rate)
            : QStringLiteral("At %1 baud, the lowest rate, the line mangles blocks: smaller blocks.").arg(_rate);
        // The block that brought the verdict also counts as the first one on a noisy cable, so
        // from 0x8000 the size goes past 0x2000 straight to 0x1000.
        return onNoisyCable(true);
    }
    _leaving = RateRecord{_rate, failuresPerByte()};
    return {Advice::StepDown, QStringLiteral("the line turned bad: %1 of the last %2 blocks were mangled")
                                  .arg(recentFailures(kTurnWindow))
                                  .arg(std::min(kTurnWindow, _recent.size()))};
}

LineWatch::Advice LineWatch::onNoisyCable(bool mangled)
{
    if (!mangled) {
        if (++_cleanInARow < kCleanToGrow || _halvings == 0)
            return {};
        _cleanInARow = 0;
        --_halvings;
        return {Advice::Grow, {}};
    }
    _cleanInARow = 0;
    if (blockSize() > kSmallestBlock) {
        ++_halvings;
        return {Advice::Shrink, {}};
    }
    const int failures = recentFailures(kHopelessWindow);
    if (failures < kHopelessFailures)
        return {};
    _leaving = RateRecord{_rate, failuresPerByte()};
    // Without this the next mangled block would repeat the advice at once if the rate stayed the
    // same.
    _recent.clear();
    return {Advice::StepDown, QStringLiteral("the line mangled %1 of the last %2 blocks even of %3 bytes")
                                  .arg(failures)
                                  .arg(kHopelessWindow)
                                  .arg(hex(kSmallestBlock))};
}

} // namespace engine
