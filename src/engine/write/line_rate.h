#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "write/deflate_upload.h"

#include <cstdint>
#include <vector>

namespace engine {

// The rates to try, fastest first: the one asked for, then the usual steps
// below it down to the boot rate. Only the boot rate for a request at or
// below it.
std::vector<std::uint32_t> rateLadder(std::uint32_t requested);

// The line rate of one session. The chip boots at 115200; this takes the line
// up to the fastest rung the host port takes and the line carries, and down
// a rung when it stops carrying. A rung is checked with commands whose
// answers are known before anything else goes over it, and one line says
// which rate is used and why when it is not the one asked for.
class LineRate {
public:
    static constexpr std::uint32_t kBootBaud = 115200;

    LineRate(Loader& loader, std::uint32_t requested, const Console& console);

    std::uint32_t current() const { return _current; }
    // No lower rung left to go to.
    bool atBottom() const;

    // Checks each rung with GET_SECURITY_INFO's chip id in place of the
    // magic register, for a chip that refuses register reads.
    void checkWithSecurityInfo(bool on) { _checkWithSecurityInfo = on; }

    // Host at the boot rate, for a chip that is (re)connected there; the
    // rungs given up on stay given up.
    void backToBootRate();

    // From the boot rate up to the fastest rung left that holds, talking to
    // `flasher`. False when the chip stopped answering on the way: only a
    // reset brings it back. FatalError when no rung holds, or the chip
    // refuses the change.
    bool raise(Flasher flasher);

    // The line failed at the current rate (`problem` says how): the chip is
    // told to go a rung lower, and lower again while a rung garbles. False
    // when it could not be reached to be told.
    bool stepDown(const QString& problem, Flasher flasher);

    // What the rungs given up so far say of the line ("line garbled at
    // 1500000 baud"); empty when no rung garbled.
    QString lineTrouble() const;

    // Why a rung was passed over, for the line that says so.
    struct Reason {
        enum Kind { PortRefused, Garbled } kind;
        std::uint32_t rate;
    };

private:
    bool settle(Flasher flasher);
    bool portTakes(std::uint32_t rate);
    bool tellChip(std::uint32_t rate, Flasher flasher);
    void switchHost(std::uint32_t rate);
    bool answersAtThisRate(int good, int missesAllowed);
    QString checkFailure();
    void giveUpCurrentRung();

    Loader& _loader;
    const Console& _console;
    std::uint32_t _requested;
    std::vector<std::uint32_t> _ladder;
    std::size_t _next = 0; // the fastest rung not given up on
    std::uint32_t _current = kBootBaud;
    bool _checkWithSecurityInfo = false;
    bool _proven = true; // the line at `_current` has carried checked answers
    std::vector<Reason> _passedOver; // every rung given up in this session, in order
};

} // namespace engine
