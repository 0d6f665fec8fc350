#pragma once

#include "base/streams.h"

#include <QStringList>

#include <cstdint>
#include <functional>

namespace engine {

// A flash address as the messages print it: "0x00020000".
QString formatAddress(std::uint32_t address);

// What a front end that shows a run's stages rather than its text learns as
// the run goes; each member may be empty. Called on the run's thread.
struct RunEvents {
    // `mac` is empty where the chip does not let it be read; `security`
    // names the security features on (none: empty).
    std::function<void(const QString& mac, const QStringList& security)> chipIdentified;
    std::function<void(int percent)> writeProgress; // of the part being written
};

// The engine's two streams with its verbosity and the run's events. A
// progress line is rewritten in place with "\r" and closed with a line end at
// 100 % or before any other line, so other text never lands in the middle of
// it.
class Console {
public:
    Console(OutputStreams streams, Verbosity verbosity, RunEvents events = {});

    bool verbose() const { return _verbosity == Verbosity::Verbose; }

    void line(const QString& text) const;
    // Text without a line end, e.g. the dots of "Connecting....".
    void text(const QString& text) const;
    // Only in verbose mode.
    void detail(const QString& text) const;
    void warning(const QString& text) const;
    // "\r<label> (NN %)"; a line end follows once percent reaches 100.
    void progress(const QString& label, int percent) const;
    // Completes the line that text() began, e.g. "Detecting chip type... ESP32-C3".
    void finishLine(const QString& text) const;
    // Ends an open "Connecting...." or progress line.
    void endLine() const;
    // The event once the chip is known; its lines are the caller's.
    void chipIdentified(const QString& mac, const QStringList& security) const;

private:
    OutputStreams _streams;
    Verbosity _verbosity;
    RunEvents _events;
    mutable bool _lineOpen = false;
};

} // namespace engine
