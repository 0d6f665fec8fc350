#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace engine {

// One of the engine's two text streams. Every call carries whole characters,
// so a consumer never sees half of a multi-byte sequence.
using TextSink = std::function<void(const QString& text)>;

// What plays standard output and standard error for one run.
struct OutputStreams {
    TextSink out;
    TextSink err;
};

enum class Verbosity { Normal, Verbose };

// Runs one argument vector in esptool's syntax (no program name in front) on
// the calling thread, writing only to the given streams. Returns normally on
// success; otherwise throws ExitRequest, FatalError (errors.h) or, for
// anything unforeseen, another exception.
void run(const QStringList& argv, const OutputStreams& streams, Verbosity verbosity = Verbosity::Normal);

} // namespace engine
