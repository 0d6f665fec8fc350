#include "loader/loader.h"

#include "base/errors.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;
using protocol::Reply;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSyncTimeout = 100ms;
constexpr int kExtraSyncReplies = 7;
constexpr qsizetype kBootLogLimit = 4096;
constexpr qsizetype kReplyBytes = 64;
// Times a request refused unread by our flasher goes again.
constexpr int kUnreadResends = 3;
// The chip's UART receive FIFO. A chip busy with the flash may not empty it:
// probes it has not answered yet must fit, or the bytes after them (the
// next request) are lost.
constexpr qsizetype kReceiveFifo = 128;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

QByteArray Loader::syncBody()
{
    QByteArray body = QByteArray::fromHex("07071220");
    body.append(32, '\x55');
    return body;
}

QString ProblemLog::annotate(const QString& message) const
{
    if (_first.isEmpty() || message.contains(_first))
        return message;
    return message + QStringLiteral("\nFirst problem: %1.").arg(_first);
}

Loader::Loader(SerialLink& link, const Console& console)
    : _link(link)
    , _console(console)
{
}

void Loader::setBaudRate(std::uint32_t baud)
{
    if (!_link.setBaudRate(baud))
        throw FatalError(QStringLiteral("Failed to set baud rate %1. The driver may not support this rate.").arg(baud));
    _baud = baud;
}

std::optional<Reply> Loader::exchange(Op op, const QByteArray& data, const ReplyWindow& window, const QString& what,
    std::uint32_t checksumValue)
{
    const QByteArray request = frame(op, data, checksumValue);
    for (int resend = 0;; ++resend) {
        send(request);
        auto reply = awaitReply(op, window, what);
        if (!reply || !protocol::stubRefusedUnread(*reply) || resend == kUnreadResends)
            return reply;
        _problems.note(QStringLiteral("%1 was refused unread %2").arg(what, protocol::describeFailure(*reply)));
        _console.detail(QStringLiteral("%1 was refused unread %2; sending it again.").arg(what, protocol::describeFailure(*reply)));
    }
}

std::optional<Reply> Loader::exchange(Op op, const QByteArray& data, std::chrono::milliseconds timeout,
    std::uint32_t checksumValue)
{
    const QByteArray request = frame(op, data, checksumValue);
    for (int resend = 0;; ++resend) {
        send(request);
        auto reply = awaitReply(op, timeout);
        if (!reply || !protocol::stubRefusedUnread(*reply) || resend == kUnreadResends)
            return reply;
        _problems.note(QStringLiteral("a request was refused unread %1").arg(protocol::describeFailure(*reply)));
    }
}

QByteArray Loader::frame(Op op, const QByteArray& data, std::uint32_t checksumValue) const
{
    return slip::encode(protocol::command(op, data, _stubFraming ? protocol::stubRequestCrc(op, data) : checksumValue));
}

std::optional<Reply> Loader::parse(const QByteArray& frame)
{
    if (_stubFraming && !protocol::stubReplyCheckHolds(frame)) {
        if (protocol::parseReply(frame))
            _problems.note(QStringLiteral("a reply failed its check"));
        return std::nullopt;
    }
    return protocol::parseReply(frame);
}

// A refusal carries the opcode the flasher read, which a flipped bit may have
// changed; a probe's refusal (SYNC) is the probe's, not the request's.
bool Loader::answers(const Reply& reply, std::uint8_t op) const
{
    if (reply.op == op)
        return true;
    const auto flipped = static_cast<std::uint8_t>(reply.op ^ op);
    return _stubFraming && protocol::stubRefusedUnread(reply) && reply.op != static_cast<std::uint8_t>(Op::Sync)
        && (flipped & (flipped - 1)) == 0;
}

void Loader::send(const QByteArray& frame)
{
    _link.write(frame);
    _lastSent = frame.size();
    _counters.bytesWritten += static_cast<std::uint64_t>(frame.size());
    ++_counters.commands;
}

std::optional<Reply> Loader::awaitReply(Op op, std::chrono::milliseconds timeout)
{
    return awaitReply(static_cast<std::uint8_t>(op), timeout);
}

std::optional<Reply> Loader::awaitReply(Op op, const ReplyWindow& window, const QString& what)
{
    const auto started = Clock::now();
    // The worst case is the chip's; the request and its reply still have to
    // cross the line, which at a low rate takes seconds for a large block.
    const auto line = replytime::lineTime(static_cast<std::uint64_t>(_lastSent + kReplyBytes), _baud);
    const auto deadline = started + window.worstCase + line;
    auto interval = replytime::firstProbe(window, line);
    auto probeAt = started + interval;
    int probes = 0;
    const int probesThatFit = static_cast<int>(kReceiveFifo / frame(Op::Sync, syncBody()).size());
    // Bytes read when the latest probe (or the request) went out. A chip that
    // garbles answers each probe with bytes; one that was reset may print its
    // banner once, then nothing.
    std::uint64_t bytesAtLastAsk = _counters.bytesRead;
    for (;;) {
        int syncAnswers = 0;
        while (!_frames.empty()) {
            const auto reply = parse(_frames.front());
            _frames.pop_front();
            if (reply && answers(*reply, static_cast<std::uint8_t>(op))) {
                if (probes > 0) {
                    _console.detail(QStringLiteral("The reply to %1 came late, after %2 s.").arg(what).arg(secondsSince(started), 0, 'f', 2));
                    _staleSyncReplies += probes * _repliesPerSync;
                }
                return reply;
            }
            if (reply && reply->op == static_cast<std::uint8_t>(Op::Sync) && !takeStaleSyncReply())
                ++syncAnswers;
        }
        if (probes > 0 && syncAnswers > 0) {
            const QString problem = QStringLiteral("no reply to %1").arg(what);
            _problems.note(problem);
            _console.detail(QStringLiteral("No reply to %1, yet the chip answered SYNC after %2 s: the reply was lost.")
                                .arg(what)
                                .arg(secondsSince(started), 0, 'f', 2));
            _staleSyncReplies += std::max(0, probes * _repliesPerSync - syncAnswers);
            return std::nullopt;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            const QString problem = QStringLiteral("no reply to %1").arg(what);
            _problems.note(problem);
            // Garbled bytes are the line's fault; no byte at all is the chip's.
            if (_counters.bytesRead == bytesAtLastAsk) {
                const QString evidence = QStringLiteral("%1, nor a byte to %2 SYNC probe(s) in %3 s")
                                             .arg(problem)
                                             .arg(probes)
                                             .arg(secondsSince(started), 0, 'f', 1);
                throw ChipSilent(QStringLiteral("The chip stopped answering (%1): it may have been reset, lost power or been unplugged.")
                                     .arg(evidence),
                    evidence);
            }
            throw LineFailure(QStringLiteral("The chip stopped responding: %1, nor to %2 SYNC probe(s), in %3 s; only garbled bytes came.")
                                 .arg(problem)
                                 .arg(probes)
                                 .arg(secondsSince(started), 0, 'f', 1));
        }
        if (now >= probeAt && probes < probesThatFit) {
            bytesAtLastAsk = _counters.bytesRead;
            send(frame(Op::Sync, syncBody()));
            ++probes;
            interval *= 2;
            probeAt = probes < probesThatFit ? now + interval : deadline;
        }
        receive(std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, probeAt) - now));
    }
}

bool Loader::takeStaleSyncReply()
{
    if (_staleSyncReplies == 0)
        return false;
    --_staleSyncReplies;
    return true;
}

Reply Loader::request(Op op, const QByteArray& data, const QString& action, const ReplyWindow& window, int attempts)
{
    const QString what = QStringLiteral("the request to %1").arg(action);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const auto reply = exchange(op, data, window, what);
        if (reply && reply->ok())
            return *reply;
        if (!reply) {
            _console.detail(QStringLiteral("No reply to %1 (try %2 of %3).").arg(what).arg(attempt).arg(attempts));
            continue;
        }
        const QString failure = QStringLiteral("Failed to %1 %2").arg(action, protocol::describeFailure(*reply));
        if (!protocol::refusedAsMangled(*reply))
            throw FatalError(failure);
        _problems.note(failure);
        if (attempt == attempts)
            throw LineFailure(QStringLiteral("%1; %2 tries in a row were refused so.").arg(failure).arg(attempts));
        _console.detail(QStringLiteral("%1 (try %2 of %3); a request mangled on the line is refused so.").arg(failure).arg(attempt).arg(attempts));
    }
    throw LineFailure(QStringLiteral("Failed to %1: the chip answers SYNC, yet %2 replies in a row were lost.").arg(action).arg(attempts));
}

bool Loader::sync()
{
    const auto reply = exchange(Op::Sync, syncBody(), kSyncTimeout);
    if (!reply || !reply->ok())
        return false;
    _keepBootLog = false;
    int drained = 0;
    while (drained < kExtraSyncReplies && awaitReply(static_cast<std::uint8_t>(Op::Sync), kSyncTimeout))
        ++drained;
    return true;
}

std::uint32_t Loader::readRegister(std::uint32_t address)
{
    return request(Op::ReadReg, protocol::words({address}),
        QStringLiteral("read register 0x%1").arg(address, 8, 16, QLatin1Char('0')))
        .value;
}

void Loader::writeRegister(std::uint32_t address, std::uint32_t value)
{
    request(Op::WriteReg, protocol::words({address, value, 0xFFFFFFFF, 0}),
        QStringLiteral("write register 0x%1").arg(address, 8, 16, QLatin1Char('0')));
}

void Loader::discardInput()
{
    _link.discardInput();
    _decoder.reset();
    _frames.clear();
    _staleSyncReplies = 0;
}

QByteArray Loader::takeBootLog()
{
    return std::exchange(_bootLog, {});
}

void Loader::collectBootLog(std::chrono::milliseconds timeout)
{
    receive(timeout);
    _frames.clear();
}

std::optional<Reply> Loader::awaitReply(std::uint8_t op, std::chrono::milliseconds timeout)
{
    const auto frame = awaitFrame(
        [&](const QByteArray& candidate) {
            const auto reply = parse(candidate);
            if (reply && !answers(*reply, op) && reply->op == static_cast<std::uint8_t>(Op::Sync))
                takeStaleSyncReply();
            return reply && answers(*reply, op);
        },
        timeout);
    if (!frame)
        return std::nullopt;
    return parse(*frame);
}

std::optional<QByteArray> Loader::awaitFrame(const std::function<bool(const QByteArray&)>& accept,
    std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (!_frames.empty()) {
            QByteArray frame = std::move(_frames.front());
            _frames.pop_front();
            if (accept(frame))
                return frame;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return std::nullopt;
        receive(left);
    }
}

void Loader::receive(std::chrono::milliseconds timeout)
{
    const QByteArray bytes = _link.read(timeout);
    _counters.bytesRead += static_cast<std::uint64_t>(bytes.size());
    if (_keepBootLog && _bootLog.size() < kBootLogLimit)
        _bootLog.append(bytes.left(kBootLogLimit - _bootLog.size()));
    std::vector<QByteArray> frames;
    _decoder.feed(bytes, frames);
    _frames.insert(_frames.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

} // namespace engine
