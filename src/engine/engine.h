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

// The same for a front end of its own name: bad usage shows the synopsis and
// the reason under `program`, not under the engine's name.
void run_as(const QString& program, const QStringList& argv, const OutputStreams& streams, Verbosity verbosity);

// The command-line synopsis, "usage: PROGRAM ..." and its aligned
// continuation lines, each ending with a line end.
QString usage(const QString& program);

} // namespace engine
