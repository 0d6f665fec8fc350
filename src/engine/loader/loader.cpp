/*
 * Carries requests to the chip and sorts what comes back. send() writes a framed request,
 * receive() feeds raw bytes through the SLIP decoder into _frames, and the awaitReply() forms take
 * frames from that queue until one answers. exchange() joins the two halves and request() adds
 * retries and errors on top. The framing flag, baud rate, last request's size and stale SYNC count
 * are shared between these calls, so only one request's reply should be awaited at a time.
 */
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
// Times a request refused unread by our flasher goes again.
constexpr int kUnreadResends = 3;

} // namespace

QByteArray Loader::syncBody()
{
    QByteArray body = QByteArray::fromHex("07071220");
    body.append(32, '\x55');
    return body;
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
    // Stored only once the link took the rate, so line times are never worked out from a rate that
    // was refused.
    _baud = baud;
}

std::optional<Reply> Loader::exchange(Op op, const QByteArray& data, const ReplyWindow& window, const QString& what,
    std::uint32_t checksumValue)
{
    const QByteArray request = frame(op, data, checksumValue);
    for (int resend = 0;; ++resend) {
        send(request);
        auto reply = awaitReply(op, window, what);
        // Up to four sends in all: the first and three resends. If the last is refused unread too,
        // that refusal goes to the caller as the reply.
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
        // Only a frame that still reads as a reply is noted as a problem; plain noise is dropped
        // without a note.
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
    // One flipped bit leaves a power of two: 0x03 against 0x0B gives 0x08, and 0x08 & 0x07 is 0.
    // Against 0x05 it gives 0x06, and 0x06 & 0x05 is not 0. Equal opcodes have returned above.
    const auto flipped = static_cast<std::uint8_t>(reply.op ^ op);
    return _stubFraming && protocol::stubRefusedUnread(reply) && reply.op != static_cast<std::uint8_t>(Op::Sync)
        && (flipped & (flipped - 1)) == 0;
}

void Loader::send(const QByteArray& frame)
{
    _link.write(frame);
    // The windowed awaitReply() adds this size to its line time, so send() must come before it.
    _lastSent = frame.size();
    _counters.bytesWritten += static_cast<std::uint64_t>(frame.size());
    ++_counters.commands;
}

std::optional<Reply> Loader::awaitReply(Op op, std::chrono::milliseconds timeout)
{
    return awaitReply(static_cast<std::uint8_t>(op), timeout);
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
        // A refusal that does not point to a mangled request would come again, so it ends the
        // retries at once.
        if (!protocol::refusedAsMangled(*reply))
            throw FatalError(failure);
        _problems.note(failure);
        if (attempt == attempts)
            throw LineFailure(QStringLiteral("%1; %2 tries in a row were refused so.").arg(failure).arg(attempts));
        _console.detail(QStringLiteral("%1 (try %2 of %3); a request mangled on the line is refused so.").arg(failure).arg(attempt).arg(attempts));
    }
    // Reached when the last try's reply was lost. A chip that leaves the SYNC probes unanswered up
    // to the deadline has already thrown inside exchange().
    throw LineFailure(QStringLiteral("Failed to %1: the chip answers SYNC, yet %2 replies in a row were lost.").arg(action).arg(attempts));
}

bool Loader::sync()
{
    // The plain timeout form returns nothing on silence instead of throwing, which lets
    // connectToChip() go on to its next try.
    const auto reply = exchange(Op::Sync, syncBody(), kSyncTimeout);
    if (!reply || !reply->ok())
        return false;
    // From here on bytes are replies, not boot output, so receive() stops copying them to the log.
    _keepBootLog = false;
    int drained = 0;
    // With the reply already taken, seven more make up the ROM's eight. The first 100 ms without
    // one ends the drain, so a chip that sends fewer costs one timeout.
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
    // The mask of all ones makes the whole word be written; the last word is the delay, here none.
    request(Op::WriteReg, protocol::words({address, value, 0xFFFFFFFF, 0}),
        QStringLiteral("write register 0x%1").arg(address, 8, 16, QLatin1Char('0')));
}

void Loader::discardInput()
{
    _link.discardInput();
    _decoder.reset();
    _frames.clear();
    // The answers still due are thrown away with the input; a count left over would swallow a
    // fresh SYNC reply. The boot log is kept.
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
            // A SYNC reply met while waiting for something else is counted off the stale ones, so
            // that a later wait does not mistake a fresh one for it.
            if (reply && !answers(*reply, op) && reply->op == static_cast<std::uint8_t>(Op::Sync))
                takeStaleSyncReply();
            return reply && answers(*reply, op);
        },
        timeout);
    if (!frame)
        return std::nullopt;
    // The frame passed parse() inside the filter, so this second parse succeeds and notes no
    // problem twice.
    return parse(*frame);
}

std::optional<QByteArray> Loader::awaitFrame(const std::function<bool(const QByteArray&)>& accept,
    std::chrono::milliseconds timeout)
{
    // Fixed once, so a stream of unwanted frames cannot prolong the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (!_frames.empty()) {
            QByteArray frame = std::move(_frames.front());
            _frames.pop_front();
            // Frames behind the accepted one stay queued for the next wait.
            if (accept(frame))
                return frame;
        }
        // Rounded up, so a remaining 0.3 ms still reads for 1 ms instead of ending the wait early.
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
    // The log keeps the first 4096 bytes: with 4000 held, a read of 200 adds 96. The decoder below
    // still gets all of them.
    if (_keepBootLog && _bootLog.size() < kBootLogLimit)
        _bootLog.append(bytes.left(kBootLogLimit - _bootLog.size()));
    std::vector<QByteArray> frames;
    _decoder.feed(bytes, frames);
    _frames.insert(_frames.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

} // namespace engine
