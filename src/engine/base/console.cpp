#include "base/console.h"

namespace engine {

Console::Console(OutputStreams streams, Verbosity verbosity, RunEvents events)
    : _streams(std::move(streams))
    , _verbosity(verbosity)
    , _events(std::move(events))
{
}

void Console::line(const QString& text) const
{
    endLine();
    _streams.out(text + QLatin1Char('\n'));
}

void Console::text(const QString& text) const
{
    _streams.out(text);
    _lineOpen = true;
}

void Console::detail(const QString& text) const
{
    if (verbose())
        line(text);
}

void Console::warning(const QString& text) const
{
    endLine();
    _streams.err(text + QLatin1Char('\n'));
}

void Console::progress(const QString& label, int percent) const
{
    const QString update = QStringLiteral("\r%1 (%2 %)").arg(label).arg(percent);
    if (percent >= 100) {
        _streams.out(update + QLatin1Char('\n'));
        _lineOpen = false;
    } else {
        _streams.out(update);
        _lineOpen = true;
    }
    if (_events.writeProgress)
        _events.writeProgress(percent);
}

void Console::chipIdentified(const QString& mac, const QStringList& security) const
{
    if (_events.chipIdentified)
        _events.chipIdentified(mac, security);
}

void Console::finishLine(const QString& text) const
{
    _streams.out(text + QLatin1Char('\n'));
    _lineOpen = false;
}

void Console::endLine() const
{
    if (_lineOpen) {
        _streams.out(QStringLiteral("\n"));
        _lineOpen = false;
    }
}

QString formatAddress(std::uint32_t address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'));
}

} // namespace engine
