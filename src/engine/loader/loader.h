#pragma once

#include "base/console.h"
#include "link/serial_link.h"
#include "link/slip.h"
#include "loader/problem_log.h"
#include "loader/protocol.h"
#include "loader/reply_time.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

// Talks to the ROM loader: one framed request, then the first reply with the
// same opcode. Stale or foreign frames (extra SYNC replies, the empty frame
// after a baud change, noise) are passed over.
class Loader {
public:
    Loader(SerialLink& link, const Console& console);

    SerialLink& link() { return _link; }
    const LinkCounters& counters() const { return _counters; }
    ProblemLog& problems() { return _problems; }

    // Changes the host's rate; the line-time part of reply windows follows.
    void setBaudRate(std::uint32_t baud);

    // Sends one request and waits for its reply; nothing if none came in time.
    std::optional<protocol::Reply> exchange(protocol::Op op, const QByteArray& data,
        std::chrono::milliseconds timeout, std::uint32_t checksumValue = 0);
    // The same, asking the chip when the reply is late (see awaitReply).
    std::optional<protocol::Reply> exchange(protocol::Op op, const QByteArray& data, const ReplyWindow& window,
        const QString& what, std::uint32_t checksumValue = 0);

    // Once our RAM flasher runs: requests carry its CRC in place of
    // `checksumValue`, a reply whose check fails is taken as lost, and a
    // request it refused unread is sent again (exchange()).
    void setStubFraming(bool on) { _stubFraming = on; }

    // The two halves of exchange(), so a caller can prepare its next request
    // while the chip works on this one.
    QByteArray frame(protocol::Op op, const QByteArray& data, std::uint32_t checksumValue = 0) const;
    void send(const QByteArray& frame);
    std::optional<protocol::Reply> awaitReply(protocol::Op op, std::chrono::milliseconds timeout);

    // Waits for the reply to the request just sent. Once it is later than the
    // window's typical time allows, sends SYNC: the ROM answers SYNC only
    // after finishing the command before it, so an answer to SYNC with no
    // reply before it means the reply was lost (nothing is returned, the
    // problem noted). Probes again at doubling intervals in case a SYNC was
    // lost too, never more than the chip's receive FIFO holds unanswered; a
    // reply that is only late is waited for to the worst case. When nothing answers within the worst case: ChipSilent where
    // not a byte came back, LineFailure where only garbled ones did. `what`
    // names the request in messages.
    std::optional<protocol::Reply> awaitReply(protocol::Op op, const ReplyWindow& window, const QString& what);

    // The next frame `accept` takes, whole and undecoded (e.g. a greeting);
    // frames before it are dropped. Nothing if none came in time.
    std::optional<QByteArray> awaitFrame(const std::function<bool(const QByteArray&)>& accept,
        std::chrono::milliseconds timeout);

    // How many replies one SYNC probe draws: eight from the ROM, one from our
    // RAM flasher.
    void setRepliesPerSync(int replies) { _repliesPerSync = replies; }

    // For requests that may safely be repeated: tries up to `attempts` times
    // when the reply is lost; a refusal is "Failed to <action> (result was ...)".
    protocol::Reply request(protocol::Op op, const QByteArray& data, const QString& action,
        const ReplyWindow& window = replytime::quick(), int attempts = 3);

    // SYNC's request body.
    static QByteArray syncBody();
    // One SYNC; true once the chip answered it. Its extra replies are drained.
    bool sync();

    std::uint32_t readRegister(std::uint32_t address);
    void writeRegister(std::uint32_t address, std::uint32_t value);

    // Drops whatever waits in the line and the decoder.
    void discardInput();
    // Raw bytes read while no frame was expected; the ROM's boot log.
    QByteArray takeBootLog();
    void collectBootLog(std::chrono::milliseconds timeout);

private:
    std::optional<protocol::Reply> awaitReply(std::uint8_t op, std::chrono::milliseconds timeout);
    // A frame as a reply; under the flasher's framing only with its check.
    std::optional<protocol::Reply> parse(const QByteArray& frame);
    // Whether `reply` answers a request with opcode `op`: its own opcode, or a
    // refusal unread of that opcode with one bit flipped.
    bool answers(const protocol::Reply& reply, std::uint8_t op) const;
    void receive(std::chrono::milliseconds timeout);
    // A SYNC reply that still answers an earlier probe is no news.
    bool takeStaleSyncReply();
    // `probes` of an ended wait may still draw answers, up to `within` from
    // now. Past that they were lost on the line (garbled, or a probe the chip
    // never read): still waiting for them would swallow a fresh answer.
    void expectStaleSyncReplies(int probes, int answered, std::chrono::steady_clock::duration within);

    SerialLink& _link;
    const Console& _console;
    slip::Decoder _decoder;
    std::deque<QByteArray> _frames;
    QByteArray _bootLog;
    bool _keepBootLog = true;
    LinkCounters _counters;
    ProblemLog _problems;
    std::uint32_t _baud = 115200;
    qsizetype _lastSent = 0;
    int _staleSyncReplies = 0;
    std::chrono::steady_clock::time_point _staleSyncUntil;
    int _repliesPerSync = 8;
    bool _stubFraming = false;
};

} // namespace engine
