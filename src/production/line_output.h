#pragma once

#include "engine.h"

#include <mutex>

namespace production {

// Whole lines from many boards' threads onto one stream: a line is never
// split by another's.
class LineOutput {
public:
    explicit LineOutput(engine::TextSink sink);

    // `text` with a line end added.
    void line(const QString& text);

private:
    std::mutex _mutex;
    engine::TextSink _sink;
};

} // namespace production
