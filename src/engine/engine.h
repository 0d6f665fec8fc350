#pragma once

#include "base/streams.h"

#include <QString>
#include <QStringList>

namespace engine {

// Runs one argument vector in esptool's syntax (no program name in front) on
// the calling thread, writing only to the given streams. Returns normally on
// success; otherwise throws ExitRequest, FatalError (base/errors.h) or, for
// anything unforeseen, another exception.
void run(const QStringList& argv, const OutputStreams& streams, Verbosity verbosity = Verbosity::Normal);

// The same for a front end of its own name: bad usage shows the synopsis and
// the reason under `program`, not under the engine's name.
void run_as(const QString& program, const QStringList& argv, const OutputStreams& streams, Verbosity verbosity);

// The command-line synopsis, "usage: PROGRAM ..." and its aligned
// continuation lines, each ending with a line end.
QString usage(const QString& program);

} // namespace engine
