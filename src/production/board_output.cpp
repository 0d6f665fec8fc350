/*
 * Turns one board's progress into prefixed lines on the shared output and into calls to an
 * optional observer. Stage lines and engine text meet here: engine text is held until its line is
 * complete, and a new stage first pushes out whatever is still held, so the output keeps the order
 * of events. The observer is told separately and is not subject to the verbosity setting or to the
 * limit on progress lines.
 */
#include "board_output.h"

#include "base/console.h"

#include <QStringList>

namespace production {

BoardOutput::BoardOutput(LineOutput& output, QString port, bool verbose, std::chrono::milliseconds progress_interval,
    BoardObserver* observer)
    : _output(output)
    , _port(std::move(port))
    , _prefix(_port + QStringLiteral(": "))
    , _verbose(verbose)
    , _progress_interval(progress_interval)
    , _observer(observer)
{
}

void BoardOutput::stage(const QString& text)
{
    // Without this, a half-finished engine line would show up after the stage that followed it.
    flush_engine_text();
    _output.line(_prefix + text);
}

void BoardOutput::started()
{
    stage(QStringLiteral("board found, connecting"));
    if (_observer)
        _observer->board_found(_port);
}

void BoardOutput::connected(const QString& mac)
{
    stage(mac.isEmpty() ? QStringLiteral("connected, MAC unknown") : QStringLiteral("connected, MAC %1").arg(mac));
    if (_observer)
        _observer->board_connected(_port, mac);
}

void BoardOutput::writing(int percent)
{
    // Comes before the interval check, so the observer also hears percentages that get no line.
    tell_writing(percent);
    const Clock::time_point now = Clock::now();
    // The verified line says 100 %; a write in many parts starts each at 0 %.
    if (percent >= 100 || (_last_progress && now - *_last_progress < _progress_interval))
        return;
    // Set only when a line is printed. With a 3 s interval and a line at 0 s, calls at 1 s and 2.9
    // s are dropped, and one at 3.2 s prints and starts the next interval.
    _last_progress = now;
    stage(QStringLiteral("writing %1 %").arg(percent));
}

// The image's last block is out at 100 %; the flash's checksum follows. A
// write in many parts starts each at 0 % again.
void BoardOutput::tell_writing(int percent)
{
    if (!_observer)
        return;
    const bool verifying = percent >= 100;
    // Reported on the change only: 99, 100, 100, 0 gives writing 99, verifying once, then writing
    // 0.
    if (verifying && !_verifying)
        _observer->board_verifying(_port);
    else if (!verifying)
        _observer->board_writing(_port, percent);
    _verifying = verifying;
}

void BoardOutput::image_verified(std::uint32_t address, qsizetype written_bytes)
{
    if (written_bytes == 0)
        stage(QStringLiteral("verified at %1: the flash held the image already, nothing written").arg(engine::formatAddress(address)));
    else
        stage(QStringLiteral("verified at %1 (%2 bytes written)").arg(engine::formatAddress(address)).arg(written_bytes));
}

void BoardOutput::ended(const BoardResult& result)
{
    tell_ended(result);
    const QString took = QStringLiteral("%1 s").arg(result.seconds, 0, 'f', 1);
    if (result.outcome == BoardOutcome::Passed) {
        stage(QStringLiteral("passed in %1").arg(took));
        return;
    }
    if (result.outcome == BoardOutcome::Skipped) {
        stage(result.error);
        return;
    }
    if (result.outcome == BoardOutcome::NotABoard) {
        stage(QStringLiteral("not a board (no ESP32-C3 answered)"));
        return;
    }
    // The engine's error, then its hint, each line under the port.
    const QStringList lines = result.error.split(u'\n', Qt::SkipEmptyParts);
    // value(0) yields an empty string when the error has no lines. The three-argument arg() fills
    // all places in one pass, so a "%1" inside the error text is left as it is.
    stage(QStringLiteral("%1 after %2: %3").arg(outcome_text(result.outcome), took, lines.value(0)));
    for (qsizetype i = 1; i < lines.size(); ++i)
        _output.line(_prefix + QStringLiteral("  ") + lines[i]);
}

void BoardOutput::tell_ended(const BoardResult& result)
{
    if (_observer)
        _observer->board_ended(_port, result);
}

engine::OutputStreams BoardOutput::engine_streams()
{
    // The callbacks hold `this`, so the streams must not be used after this object is gone. Each
    // stream has its own buffer, which keeps half lines of the two from mixing.
    return {[this](const QString& text) { engine_text(_pending_out, text, false); },
        [this](const QString& text) { engine_text(_pending_err, text, true); }};
}

void BoardOutput::engine_text(QString& pending, const QString& text, bool error)
{
    if (_observer)
        _observer->engine_text(_port, text, error);
    // Returning here leaves the buffers empty without -v, so the flush before each stage then
    // prints nothing.
    if (!_verbose)
        return;
    pending += text;
    qsizetype end;
    // One call may carry several lines or only part of one; what follows the last line end waits
    // for the next call.
    while ((end = pending.indexOf(u'\n')) >= 0) {
        QString line = pending.left(end);
        pending.remove(0, end + 1);
        // Only the last rewrite of a progress line is worth a line of its own.
        line = line.mid(line.lastIndexOf(u'\r') + 1);
        _output.line(_prefix + line);
    }
}

void BoardOutput::flush_engine_text()
{
    // Text that ends in "\r" leaves nothing to show and prints no line.
    for (QString* pending : {&_pending_out, &_pending_err}) {
        const QString rest = pending->mid(pending->lastIndexOf(u'\r') + 1);
        if (!rest.isEmpty())
            _output.line(_prefix + rest);
        pending->clear();
    }
}

} // namespace production
