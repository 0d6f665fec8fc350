/*
 * Holds one mutex across each sink call, so that callers take turns.
 */
#include "line_output.h"

namespace production {

LineOutput::LineOutput(engine::TextSink sink)
    : _sink(std::move(sink))
{
}

void LineOutput::line(const QString& text)
{
    const std::lock_guard lock(_mutex);
    _sink(text + u'\n');
}

} // namespace production
