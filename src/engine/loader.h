#pragma once

#include "console.h"
#include "protocol.h"
#include "serial_link.h"
#include "slip.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace engine {

// What crossed the line, for the benchmark's wire model.
struct LinkCounters {
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t commands = 0;
};

// Talks to the ROM loader: one framed request, then the first reply with the
// same opcode. Stale or foreign frames (extra SYNC replies, the empty frame
// after a baud change, noise) are passed over.
class Loader {
public:
    static constexpr std::chrono::milliseconds kCommandTimeout{3000};

    // A timeout that grows with the bytes a command makes the chip handle,
    // never below the ordinary one (the facts give seconds per 10^6 bytes).
    static std::chrono::milliseconds scaledTimeout(std::uint64_t bytes, std::uint64_t secondsPerMegabyte)
    {
        return std::max(kCommandTimeout, std::chrono::milliseconds(bytes * secondsPerMegabyte / 1000));
    }

    Loader(SerialLink& link, const Console& console);

    SerialLink& link() { return _link; }
    const LinkCounters& counters() const { return _counters; }

    // Sends one request and waits for its reply; nothing if none came in time.
    std::optional<protocol::Reply> exchange(protocol::Op op, const QByteArray& data,
        std::chrono::milliseconds timeout, std::uint32_t checksumValue = 0);

    // The two halves of exchange(), so a caller can prepare its next request
    // while the chip works on this one.
    static QByteArray frame(protocol::Op op, const QByteArray& data, std::uint32_t checksumValue = 0);
    void send(const QByteArray& frame);
    std::optional<protocol::Reply> awaitReply(protocol::Op op, std::chrono::milliseconds timeout);

    // For requests that may safely be repeated: tries up to `attempts` times
    // when no reply comes, then "The chip stopped responding."; a refusal is
    // "Failed to <action> (result was ...)".
    protocol::Reply request(protocol::Op op, const QByteArray& data, const QString& action,
        std::chrono::milliseconds timeout = kCommandTimeout, int attempts = 3);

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
    void receive(std::chrono::milliseconds timeout);

    SerialLink& _link;
    const Console& _console;
    slip::Decoder _decoder;
    std::deque<QByteArray> _frames;
    QByteArray _bootLog;
    bool _keepBootLog = true;
    LinkCounters _counters;
};

} // namespace engine
