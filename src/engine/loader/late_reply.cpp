// Waiting out a late reply: SYNC probes tell a lost reply from a slow chip.
#include "loader/loader.h"

#include "base/errors.h"

#include <algorithm>

namespace engine {

using protocol::Op;
using protocol::Reply;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kReplyBytes = 64;
// A SYNC reply with its framing, from the ROM or our flasher.
constexpr std::uint64_t kSyncReplyBytes = 16;
// Answers still due come right behind the one that ended a wait; this covers
// the host's own delays in reading them.
constexpr auto kStaleAnswerMargin = std::chrono::milliseconds(100);
// The chip's UART receive FIFO. A chip busy with the flash may not empty it:
// probes it has not answered yet must fit, or the bytes after them (the
// next request) are lost.
constexpr qsizetype kReceiveFifo = 128;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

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
                    // The chip answers the probes once done with the work the
                    // request started.
                    expectStaleSyncReplies(probes, 0, window.worstCase);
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
            expectStaleSyncReplies(probes, syncAnswers, Clock::duration::zero());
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

void Loader::expectStaleSyncReplies(int probes, int answered, Clock::duration within)
{
    const int due = std::max(0, probes * _repliesPerSync - answered);
    if (due == 0)
        return;
    const auto answersOnLine = replytime::lineTime(static_cast<std::uint64_t>(due) * kSyncReplyBytes, _baud);
    _staleSyncReplies += due;
    _staleSyncUntil = std::max(_staleSyncUntil, Clock::now() + within + answersOnLine + kStaleAnswerMargin);
}

bool Loader::takeStaleSyncReply()
{
    if (_staleSyncReplies == 0)
        return false;
    if (Clock::now() > _staleSyncUntil) {
        _staleSyncReplies = 0;
        return false;
    }
    --_staleSyncReplies;
    return true;
}

} // namespace engine
