#pragma once

#include <QString>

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

} // namespace engine
