#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace engine {

// What the data blocks our flasher gets mangled say about the line, and the
// block size that suits it. Two bad lines look alike block by block: a rate
// the serial adapter or the cable cannot hold, which a lower rate cures and
// smaller blocks do not, and a noisy cable, which flips bits at every rate,
// where a lower rate only makes the line slower and smaller blocks get
// through. The rule (per byte, since a 32 KB block is 32 times the target of
// a 1 KB one):
//  - The line turns bad at a rate when two of the last four blocks sent were
//    mangled (refused unread, or unanswered): a few hundred milliseconds of
//    blocks at 1500000 baud, so it is seen at once, and one stray flip on a
//    sound line is only a resend.
//  - One mangled block makes the line suspect: blocks of a quarter of the
//    largest until four in a row get through, for a quicker verdict.
//  - The first time the line turns bad, the rate is blamed: step down.
//  - When it turns bad again at the rate stepped down to, with at least a
//    quarter of the failures per byte sent that the rate above had, the
//    step-down did not help: the cable is noisy. From then on a mangled block
//    halves the block size (from the suspect size, not below 1 KB) and eight
//    blocks in a row that get through double it again, up to the largest;
//    the rate stays. With clearly fewer failures per byte the rate still
//    mattered: down again.
//  - At the lowest rate there is nothing to try: the cable is taken as noisy.
//  - A noisy line that mangles most even of the smallest blocks (more than
//    half of the last 32) is past what small blocks cure: down a rate, or at
//    the lowest rate the run's error.
class LineWatch {
public:
    static constexpr std::uint32_t kSmallestBlock = 0x400;

    struct Advice {
        enum Kind { GoOn, Shrink, Grow, StepDown } kind = GoOn;
        // For StepDown: what the line did, for the step-down's detail line
        // or the run's error.
        QString why;
    };

    // The rate blocks go at from now, and whether a lower one is left. A
    // different rate after a step-down is where the trouble is compared.
    void atRate(std::uint32_t rate, bool lowest);

    // The largest block the flasher takes, where the block size grows back to.
    void useLargestBlock(std::uint32_t largest);
    // The block size to cut now.
    std::uint32_t blockSize() const;
    bool cableNoisy() const { return _cableNoisy; }
    // A block was mangled lately at this rate: a missing reply is more
    // likely lost on the line than late.
    bool suspect() const;

    // One block of `bytes` (its whole frame) sent; `mangled` when it did not
    // arrive intact.
    Advice blockSent(std::uint64_t bytes, bool mangled);

    // The line that tells the coming verdict on the cable, once; empty
    // otherwise.
    QString takeCableNote();

private:
    struct RateRecord {
        std::uint32_t rate = 0;
        double failuresPerByte = 0;
    };

    double failuresPerByte() const;
    int recentFailures(std::size_t last) const;
    Advice turnedBad();
    Advice onNoisyCable(bool mangled);

    std::uint32_t _largest = 0x8000;
    std::uint32_t _rate = 0;
    bool _lowest = true;
    bool _cableNoisy = false;
    int _halvings = 0;
    int _cleanInARow = 0;
    std::uint64_t _bytesAtRate = 0;
    int _failuresAtRate = 0;
    std::deque<bool> _recent; // mangled or not, newest last, at this rate
    std::optional<RateRecord> _leaving;     // the rate a step-down was asked from
    std::optional<RateRecord> _steppedFrom; // the rate the current one replaced
    QString _cableNote;
};

} // namespace engine
