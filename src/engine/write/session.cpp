#include "write/session.h"

#include "base/errors.h"
#include "loader/chip.h"
#include "loader/chip_port.h"
#include "loader/connect.h"
#include "loader/flash_chip.h"
#include "loader/spi_flash.h"
#include "loader/stub_loader.h"

#include <chrono>
#include <utility>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRomRepliesPerSync = 8;
// A stub upload that failed at a rate above the lowest gets one more try
// there before the rate steps down.
constexpr int kStubUploadsPerRate = 2;

} // namespace

WriteSession::WriteSession(Loader& loader, ResetDriver& reset, const WriteFlashArgs& args, std::uint32_t flashSize,
    const Console& console, const WriteFlashOptions& options)
    : _loader(loader)
    , _reset(reset)
    , _rate(loader, args.baud, console)
    , _args(args)
    , _flashSize(flashSize)
    , _console(console)
    , _options(options)
    , _overUsb(loader.link().isUsbSerialJtag())
{
}

void WriteSession::connect()
{
    connectToChip(_loader, _reset, _args.before, _console);
    _security = checkChip(_loader, _args.chip, _console);
    // Secure Download Mode refuses register reads: the rate is checked with
    // the one question it answers whose answer is known.
    _rate.checkWithSecurityInfo(_security.secureDownloadMode());
    learnChipPort();
    keepUsbWatchdogsQuiet();
}

// The port's vendor id was only a hint: a pseudo-terminal, some hubs and
// docks, and ports Windows lists without one do not carry it. Secure
// Download Mode refuses the read, so there the hint stands.
void WriteSession::learnChipPort()
{
    const bool hint = _loader.link().isUsbSerialJtag();
    _overUsb = _security.secureDownloadMode() ? hint : overUsbSerialJtag(readChipPort(_loader, _console), hint);
}

// Secure Download Mode refuses register writes, so its watchdogs stay.
void WriteSession::keepUsbWatchdogsQuiet()
{
    if (!_overUsb)
        return;
    if (_security.secureDownloadMode())
        _console.detail(QStringLiteral("Secure Download Mode: the USB watchdogs cannot be turned off (register writes are refused)."));
    else
        disableUsbWatchdogs(_loader);
}

QString WriteSession::whyRomLoaderOnly() const
{
    if (_security.secureDownloadMode())
        return QStringLiteral("Secure Download Mode: writing through the ROM loader, which takes no RAM code in this mode.");
    if (_security.secureBoot())
        return QStringLiteral("Secure Boot is on: this chip cannot start RAM code, so writing through its ROM loader.");
    if (_security.flashEncryption())
        return QStringLiteral("Flash encryption is on: writing through the ROM loader, the only one that has the chip encrypt.");
    return {};
}

void WriteSession::startFlasher()
{
    holdingTheLine([] {});
}

void WriteSession::holdingTheLine(const std::function<void()>& work)
{
    for (;;) {
        try {
            prepareWriter();
            work();
            return;
        } catch (const ChipSilent& silent) {
            recoverFromSilence(silent);
        } catch (const LineFailure& failure) {
            if (const auto lostAt = std::exchange(_lostInStepAt, std::nullopt)) {
                resetAfterLineFailure(*lostAt, failure.message());
                continue;
            }
            if (_rate.atBottom())
                throw;
            const std::uint32_t failedRate = _rate.current();
            if (!_rate.stepDown(failure.message(), _answering))
                resetAfterLineFailure(failedRate, failure.message());
        }
    }
}

// Silence says nothing of the rate: none is given up. A chip that was reset
// (a brown-out) comes back by a reset into its ROM loader, once; one that was
// pulled or lost power does not, and the silence is the run's end.
void WriteSession::recoverFromSilence(const ChipSilent& silent)
{
    if (_silenceRecovered)
        throw silent;
    _silenceRecovered = true;
    _console.line(QStringLiteral("The chip fell silent (%1); resetting it.").arg(silent.evidence()));
    try {
        resetIntoRomLoader(QStringLiteral("The chip could not be brought back to its ROM loader"));
    } catch (const ChipSilent&) {
        throw;
    } catch (const FatalError&) {
        throw silent;
    }
}

void WriteSession::resetAfterLineFailure(std::uint32_t failedRate, const QString& problem)
{
    resetIntoRomLoader(QStringLiteral("The line failed at %1 baud (%2), and the chip could not be brought back to its ROM loader")
                           .arg(failedRate)
                           .arg(problem));
}

// Our flasher keeps its write open while the rate changes: the write goes on
// at the lower rate without a new BEGIN.
bool WriteSession::stepDownInWrite(const QString& problem)
{
    if (_rate.atBottom())
        return false;
    const std::uint32_t failedRate = _rate.current();
    if (!_rate.stepDown(problem, _answering)) {
        _lostInStepAt = failedRate;
        return false;
    }
    _lineWatch.atRate(lineRate(), _rate.atBottom());
    return true;
}

void WriteSession::leave()
{
    _console.line(QString());
    _console.line(QStringLiteral("Leaving..."));
    if (_args.after == AfterWrite::HardReset) {
        _console.line(QStringLiteral("Hard resetting via RTS pin..."));
        _reset.hardReset();
        // The chip's USB port resets it on RTS; a port that cannot carry the
        // line (no modem lines, a driver without them) left it in its loader.
        if (_overUsb && _reset.linesFailed())
            _console.line(QStringLiteral("The chip is still in its loader: reset the board (unplug it and plug it in again) "
                                         "to start the new firmware."));
    } else {
        _console.line(QStringLiteral("Staying in bootloader."));
    }
}

// Each reset gives up the rate that lost the chip, so this ends. The chip's
// own USB port has no line rate: CHANGE_BAUDRATE would change nothing there.
std::uint32_t WriteSession::lineRate() const
{
    return _overUsb ? _args.baud : _rate.current();
}

void WriteSession::raiseRate()
{
    if (_overUsb) {
        if (_args.baud > LineRate::kBootBaud)
            _console.detail(QStringLiteral("USB-Serial/JTAG has no baud rate: leaving it as it is (no CHANGE_BAUDRATE)."));
        return;
    }
    if (!_rate.raise(Flasher::Rom))
        resetIntoRomLoader(
            QStringLiteral("The chip stopped answering while the line rate changed, and could not be brought back to its ROM loader"));
}

// A chip that said it talks on its USB port is reset the USB way, whatever
// the port's vendor id said.
BeforeConnect WriteSession::reconnectReset() const
{
    return _overUsb && _args.before == BeforeConnect::DefaultReset ? BeforeConnect::UsbReset : _args.before;
}

void WriteSession::resetIntoRomLoader(const QString& context)
{
    _flasherChosen = false;
    _flashAttached = false;
    _answering = Flasher::Rom;
    _loader.setRepliesPerSync(kRomRepliesPerSync);
    _loader.setStubFraming(false);
    _rate.backToBootRate();
    try {
        connectToChip(_loader, _reset, reconnectReset(), _console);
    } catch (const FatalError& error) {
        const QString noLines = _reset.linesFailed()
            ? QStringLiteral("\nThe port has no modem lines to reset the chip with: unplug the board and plug it in again.")
            : QString();
        throw FatalError(QStringLiteral("%1:\n%2%3").arg(context, error.message(), noLines));
    }
    // A fresh ROM loader: which watchdogs a chip reset leaves running is not
    // known, so the same as after the first connect.
    keepUsbWatchdogsQuiet();
    raiseRate();
}

// A flasher that started but does not answer holds the chip until a reset.
UploadSettings WriteSession::chooseFlasher()
{
    UploadSettings settings = _options.upload;
    for (int upload = 1;; ++upload) {
        const auto started = Clock::now();
        const LinkCounters before = _loader.counters();
        const StubStart start = startStub(_loader, _options.flasherImage ? *_options.flasherImage : stub::flasherImage(), _console);
        if (_options.onFlasherStarted)
            _options.onFlasherStarted({start.outcome == StubStart::Outcome::Running,
                std::chrono::duration<double>(Clock::now() - started).count(), _loader.counters() - before});
        if (start.outcome == StubStart::Outcome::Running && start.greeting.flashError != 0)
            throw FatalError(QStringLiteral("The flash cannot be written: %1 (flash ID %2). Check the board's flash, its power and "
                                            "its pins; a flash locked by its status register's protect bits cannot be unlocked by this tool.")
                                 .arg(describeFlashError(start.greeting.flashError))
                                 .arg(start.greeting.flashId, 6, 16, QLatin1Char('0')));
        if (start.outcome == StubStart::Outcome::Running) {
            _answering = Flasher::Stub;
            _flashId = start.greeting.flashId;
            settings.flasher = Flasher::Stub;
            settings.blockSize = start.greeting.maxBlock;
            return settings;
        }
        _loader.problems().note(start.problem);
        if (start.outcome == StubStart::Outcome::Unreachable) {
            _console.line(QStringLiteral("Stub did not start (%1); resetting the chip%2 to finish through its ROM loader.")
                              .arg(start.problem,
                                  _overUsb ? QStringLiteral(" over USB-Serial/JTAG") : QString()));
            resetIntoRomLoader(QStringLiteral("The stub did not start, and the chip could not be brought back to its ROM loader"));
            return settings;
        }
        _loader.discardInput();
        if (start.uploadFailed && !_rate.atBottom()) {
            if (upload >= kStubUploadsPerRate)
                throw LineFailure(QStringLiteral("Stub did not start (%1)").arg(start.problem));
            _console.line(QStringLiteral("Stub did not start (%1); uploading it again.").arg(start.problem));
            continue;
        }
        _console.line(QStringLiteral("Stub did not start (%1); going on with the ROM loader.").arg(start.problem));
        return settings;
    }
}

void WriteSession::prepareWriter()
{
    if (!_flasherChosen) {
        const QString romOnly = whyRomLoaderOnly();
        if (!romOnly.isEmpty() && !_args.noStub)
            _console.line(romOnly);
        _upload = _args.noStub || !romOnly.isEmpty() ? _options.upload : chooseFlasher();
        _upload.lineWatch = &_lineWatch;
        _upload.stepRateDown = [this](const QString& problem) { return stepDownInWrite(problem); };
        _flasherChosen = true;
    }
    _lineWatch.atRate(lineRate(), _rate.atBottom());
    if (!_flashAttached) {
        attachFlash(_loader, _flashSize, _args.flash_size == QStringLiteral("keep"), _console);
        _flashAttached = true;
    }
}

} // namespace engine
