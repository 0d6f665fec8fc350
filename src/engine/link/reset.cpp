#include "link/reset.h"

namespace engine {

using namespace std::chrono_literals;

namespace {

constexpr auto kShortDelay = 50ms;
constexpr auto kLongDelay = 550ms;
constexpr auto kEnableLowTime = 100ms;

} // namespace

QString ResetStrategy::describe() const
{
    const QString seconds = QString::number(static_cast<double>(delay.count()) / 1000.0, 'f', 2);
    switch (kind) {
    case ResetKind::Classic: return QStringLiteral("classic reset (%1 s)").arg(seconds);
    case ResetKind::UnixTight: return QStringLiteral("tight reset (%1 s)").arg(seconds);
    case ResetKind::UsbSerialJtag: return QStringLiteral("USB-Serial/JTAG reset");
    }
    return {};
}

std::vector<ResetStrategy> resetStrategies(BeforeConnect before, bool usbSerialJtag)
{
    if (before == BeforeConnect::NoReset || before == BeforeConnect::NoResetNoSync)
        return {};
    if (before == BeforeConnect::UsbReset || usbSerialJtag)
        return {{ResetKind::UsbSerialJtag, 0ms}};
#ifdef Q_OS_WIN
    return {{ResetKind::Classic, kShortDelay}, {ResetKind::Classic, kLongDelay}};
#else
    return {{ResetKind::UnixTight, kShortDelay},
        {ResetKind::UnixTight, kLongDelay},
        {ResetKind::Classic, kShortDelay},
        {ResetKind::Classic, kLongDelay}};
#endif
}

ResetDriver::ResetDriver(SerialLink& link, const Console& console, bool reassertDtrAfterRts)
    : _link(link)
    , _console(console)
    , _reassertDtrAfterRts(reassertDtrAfterRts)
{
}

void ResetDriver::run(const ResetStrategy& strategy)
{
    switch (strategy.kind) {
    case ResetKind::Classic: classic(strategy.delay); break;
    case ResetKind::UnixTight: unixTight(strategy.delay); break;
    case ResetKind::UsbSerialJtag: usbSerialJtag(); break;
    }
}

void ResetDriver::hardReset()
{
    rts(true);
    wait(kEnableLowTime);
    rts(false);
}

// GPIO9 low while EN is released puts the chip into download mode.
void ResetDriver::classic(std::chrono::milliseconds delay)
{
    dtr(false);
    rts(true);
    wait(kEnableLowTime);
    dtr(true);
    rts(false);
    wait(delay);
    dtr(false);
}

void ResetDriver::unixTight(std::chrono::milliseconds delay)
{
    lines(false, false);
    lines(true, true);
    lines(false, true);
    wait(kEnableLowTime);
    lines(true, false);
    wait(delay);
    lines(false, false);
    dtr(false);
}

// Passes through (1,1) rather than (0,0) so the chip's USB side never sees a
// plain reset in between.
void ResetDriver::usbSerialJtag()
{
    rts(false);
    dtr(false);
    wait(kEnableLowTime);
    dtr(true);
    rts(false);
    wait(kEnableLowTime);
    rts(true);
    dtr(false);
    rts(true);
    wait(kEnableLowTime);
    dtr(false);
    rts(false);
}

void ResetDriver::dtr(bool asserted)
{
    _dtr = asserted;
    noteFailure(_link.setDtr(asserted));
}

void ResetDriver::rts(bool asserted)
{
    noteFailure(_link.setRts(asserted));
    if (_reassertDtrAfterRts)
        noteFailure(_link.setDtr(_dtr));
}

void ResetDriver::lines(bool dtrAsserted, bool rtsAsserted)
{
    dtr(dtrAsserted);
    rts(rtsAsserted);
}

void ResetDriver::wait(std::chrono::milliseconds duration)
{
    _link.pause(duration);
}

void ResetDriver::noteFailure(bool set)
{
    if (set || _warned)
        return;
    _warned = true;
    _console.warning(QStringLiteral("WARNING: Chip was NOT reset. Setting RTS/DTR lines is not supported for port '%1'. "
                                    "Set --before and --after arguments to 'no-reset' and switch to bootloader "
                                    "manually to avoid this warning.")
                         .arg(_link.portName()));
}

} // namespace engine
