#include "write/line_rate.h"

#include "base/errors.h"
#include "loader/esp32c3.h"
#include "loader/security_info.h"

#include <QStringList>

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

constexpr std::uint32_t kLadder[] = {1500000, 921600, 460800, 230400, LineRate::kBootBaud};
constexpr auto kAfterBaudChange = 50ms;
// One good answer on a marginal line proves little; a few at least show that
// the rate is the chip's and that short frames get through.
constexpr int kChecksPerRung = 3;
constexpr int kMissesPerRung = 1;
constexpr int kTellTries = 3;

// "port refused 1500000 and 921600 baud; line garbled at 460800 baud".
QString sentence(const std::vector<LineRate::Reason>& reasons)
{
    QStringList parts;
    for (std::size_t first = 0; first < reasons.size();) {
        std::size_t end = first + 1;
        while (end < reasons.size() && reasons[end].kind == reasons[first].kind)
            ++end;
        QStringList rates;
        for (std::size_t i = first; i < end; ++i)
            rates << QString::number(reasons[i].rate);
        const QString last = rates.takeLast();
        const QString list = rates.isEmpty() ? last : QStringLiteral("%1 and %2").arg(rates.join(QStringLiteral(", ")), last);
        switch (reasons[first].kind) {
        case LineRate::Reason::PortRefused: parts << QStringLiteral("port refused %1 baud").arg(list); break;
        case LineRate::Reason::Garbled: parts << QStringLiteral("line garbled at %1 baud").arg(list); break;
        }
        first = end;
    }
    return parts.join(QStringLiteral("; "));
}

// The same, as a line of its own.
QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

std::vector<std::uint32_t> rateLadder(std::uint32_t requested)
{
    std::vector<std::uint32_t> ladder;
    if (requested > LineRate::kBootBaud)
        ladder.push_back(requested);
    for (const std::uint32_t rung : kLadder) {
        if (rung < requested || rung == LineRate::kBootBaud)
            ladder.push_back(rung);
    }
    ladder.erase(std::unique(ladder.begin(), ladder.end()), ladder.end());
    return ladder;
}

LineRate::LineRate(Loader& loader, std::uint32_t requested, const Console& console)
    : _loader(loader)
    , _console(console)
    , _requested(requested)
    , _ladder(rateLadder(requested))
{
}

bool LineRate::atBottom() const
{
    return _current <= _ladder.back();
}

void LineRate::backToBootRate()
{
    _loader.setBaudRate(kBootBaud);
    _loader.discardInput();
    _current = kBootBaud;
    _proven = true;
}

bool LineRate::raise(Flasher flasher)
{
    const std::uint32_t from = _current;
    if (!settle(flasher)) {
        _console.line(capitalized(sentence(_passedOver)) + QStringLiteral("; the chip no longer answers: resetting it."));
        return false;
    }
    if (_current != from) {
        _console.line(QStringLiteral("Changed."));
        _console.detail(QStringLiteral("Host and chip now at %1 baud.").arg(_current));
    }
    if (_current != _requested && !_passedOver.empty())
        _console.line(capitalized(sentence(_passedOver)) + QStringLiteral("; using %1.").arg(_current));
    return true;
}

bool LineRate::stepDown(const QString& problem, Flasher flasher)
{
    _console.detail(QStringLiteral("At %1 baud: %2").arg(_current).arg(problem));
    const auto thisStep = static_cast<std::ptrdiff_t>(_passedOver.size());
    _passedOver.push_back({Reason::Garbled, _current});
    _proven = false;
    giveUpCurrentRung();
    _loader.discardInput();
    const bool settled = settle(flasher);
    const QString why = capitalized(sentence({_passedOver.begin() + thisStep, _passedOver.end()}));
    if (!settled) {
        _console.line(why + QStringLiteral("; the chip no longer answers: resetting it."));
        return false;
    }
    _console.line(why + QStringLiteral("; stepping down to %1.").arg(_current));
    _console.detail(QStringLiteral("Host and chip now at %1 baud.").arg(_current));
    return true;
}

QString LineRate::lineTrouble() const
{
    const bool garbled = std::any_of(_passedOver.begin(), _passedOver.end(), [](const Reason& reason) { return reason.kind == Reason::Garbled; });
    return garbled ? sentence(_passedOver) : QString();
}

void LineRate::giveUpCurrentRung()
{
    while (_next < _ladder.size() && _ladder[_next] >= _current)
        ++_next;
}

// Walks down the rungs left from the fastest until one holds. The chip is
// told only about a rate the host port has taken.
bool LineRate::settle(Flasher flasher)
{
    while (_next < _ladder.size()) {
        const std::uint32_t rate = _ladder[_next];
        if (rate != _current) {
            if (!portTakes(rate)) {
                _passedOver.push_back({Reason::PortRefused, rate});
                ++_next;
                continue;
            }
            // Lost from a rate that held, the chip may sit at the new one;
            // lost from one that garbled, the new one is still untried.
            const bool fromSoundRate = _proven;
            if (!tellChip(rate, flasher)) {
                if (fromSoundRate) {
                    _passedOver.push_back({Reason::Garbled, rate});
                    ++_next;
                }
                return false;
            }
            _proven = false;
        }
        if (_proven || answersAtThisRate(kChecksPerRung, kMissesPerRung)) {
            _proven = true;
            return true;
        }
        _passedOver.push_back({Reason::Garbled, rate});
        ++_next;
    }
    throw FatalError(QStringLiteral("No line rate holds: %1. Check the cable, the USB hub and the serial adapter.")
                         .arg(sentence(_passedOver)));
}

// A driver may refuse a rate its bridge cannot make; the port goes back to
// the rate the chip is at either way.
bool LineRate::portTakes(std::uint32_t rate)
{
    if (_loader.link().setBaudRate(rate)) {
        _loader.setBaudRate(_current);
        return true;
    }
    _loader.link().setBaudRate(_current);
    _console.detail(QStringLiteral("The port refused %1 baud.").arg(rate));
    return false;
}

// The ROM answers at the old rate and then switches (an empty frame follows
// at the new one); our flasher switches once its answer has left. A lost
// answer leaves the chip's rate unknown: a check at the new rate decides,
// and the change is asked for again at the old one.
bool LineRate::tellChip(std::uint32_t rate, Flasher flasher)
{
    const auto answerWait = replytime::firstProbe(replytime::quick(), replytime::lineTime(64, _current));
    const std::uint32_t from = _current;
    _console.line(QStringLiteral("Changing baud rate to %1").arg(rate));
    for (int attempt = 1; attempt <= kTellTries; ++attempt) {
        _loader.discardInput();
        const auto reply = _loader.exchange(Op::ChangeBaudrate,
            protocol::words({rate, flasher == Flasher::Stub ? from : 0}), answerWait);
        if (reply && !reply->ok())
            throw FatalError(QStringLiteral("Failed to change baud rate to %1 %2").arg(rate).arg(protocol::describeFailure(*reply)));
        switchHost(rate);
        if (reply)
            return true;
        _loader.problems().note(QStringLiteral("no reply to CHANGE_BAUDRATE"));
        _console.detail(QStringLiteral("No reply to CHANGE_BAUDRATE within %1 ms (try %2 of %3); checking the new rate.")
                            .arg(answerWait.count())
                            .arg(attempt)
                            .arg(kTellTries));
        if (answersAtThisRate(1, 0))
            return true;
        switchHost(from);
    }
    return false;
}

void LineRate::switchHost(std::uint32_t rate)
{
    _loader.setBaudRate(rate);
    _loader.link().pause(kAfterBaudChange);
    _loader.discardInput();
    _current = rate;
}

// The chip-detect magic: a register both the ROM and our flasher read, whose
// value is known; in Secure Download Mode the chip id. Empty when the
// answer came and was right, else what was wrong.
QString LineRate::checkFailure()
{
    const auto wait = replytime::firstProbe(replytime::quick(), replytime::lineTime(64, _current));
    if (_checkWithSecurityInfo) {
        const auto reply = _loader.exchange(Op::GetSecurityInfo, {}, wait);
        const auto info = reply && reply->ok() ? parseSecurityInfo(reply->payload) : std::nullopt;
        return !reply ? QStringLiteral("no reply") : info && info->chipId == esp32c3::kChipId ? QString() : QStringLiteral("wrong answer");
    }
    const auto reply = _loader.exchange(Op::ReadReg, protocol::words({esp32c3::kChipMagicRegister}), wait);
    return !reply ? QStringLiteral("no reply") : reply->ok() && esp32c3::isC3Magic(reply->value) ? QString() : QStringLiteral("wrong answer");
}

// `missesAllowed` lets one lost reply on a sound line pass.
bool LineRate::answersAtThisRate(int good, int missesAllowed)
{
    int answered = 0;
    int missed = 0;
    for (int check = 1; answered < good; ++check) {
        const QString failure = checkFailure();
        if (failure.isEmpty()) {
            ++answered;
            continue;
        }
        _console.detail(QStringLiteral("Check %1 at %2 baud: %3.").arg(check).arg(_current).arg(failure));
        _loader.discardInput();
        if (++missed > missesAllowed)
            return false;
    }
    return true;
}

} // namespace engine
