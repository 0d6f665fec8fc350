#pragma once

#include "base/console.h"
#include "base/write_flash_args.h"
#include "link/serial_link.h"

#include <chrono>
#include <vector>

namespace engine {

enum class ResetKind { Classic, UnixTight, UsbSerialJtag };

struct ResetStrategy {
    ResetKind kind = ResetKind::Classic;
    std::chrono::milliseconds delay{50};
    QString describe() const;
};

// The strategies connect attempts cycle through: the chip's USB-Serial/JTAG
// sequence alone on its own port (or when asked for), otherwise the bridge
// sequences of the host platform. Empty when the lines are not to be touched.
std::vector<ResetStrategy> resetStrategies(BeforeConnect before, bool usbSerialJtag);

// Drives DTR (GPIO9) and RTS (EN) through the reset sequences. A port that
// cannot drive them gets one warning per run and the sequence goes on, so a
// board already in download mode still connects.
class ResetDriver {
public:
    // `reassertDtrAfterRts`: Windows' usbser.sys only sends a new RTS state
    // together with a DTR write.
    ResetDriver(SerialLink& link, const Console& console, bool reassertDtrAfterRts = kReassertDtrByDefault);

    void run(const ResetStrategy& strategy);
    // A line the port could not drive so far: its resets reached nothing.
    bool linesFailed() const { return _warned; }
    // After writing: a pulse on EN starts the new firmware.
    void hardReset();

#ifdef Q_OS_WIN
    static constexpr bool kReassertDtrByDefault = true;
#else
    static constexpr bool kReassertDtrByDefault = false;
#endif

private:
    void classic(std::chrono::milliseconds delay);
    void unixTight(std::chrono::milliseconds delay);
    void usbSerialJtag();
    void dtr(bool asserted);
    void rts(bool asserted);
    void lines(bool dtrAsserted, bool rtsAsserted);
    void wait(std::chrono::milliseconds duration);
    void noteFailure(bool set);

    SerialLink& _link;
    const Console& _console;
    bool _reassertDtrAfterRts;
    bool _dtr = false;
    bool _warned = false;
};

} // namespace engine
