#pragma once

#include <QString>

#include <cstdint>

namespace engine {

// What crossed the line, for the benchmark's wire model.
struct LinkCounters {
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t commands = 0;
};

inline LinkCounters operator-(const LinkCounters& after, const LinkCounters& before)
{
    return {after.bytesWritten - before.bytesWritten, after.bytesRead - before.bytesRead, after.commands - before.commands};
}

// The first and the latest thing that went wrong in a run, recovered from or
// not, so the final error can name where the trouble began.
class ProblemLog {
public:
    void note(const QString& problem)
    {
        if (_first.isEmpty())
            _first = problem;
        _last = problem;
    }
    const QString& first() const { return _first; }
    const QString& last() const { return _last; }
    // The message with the first problem after it, unless it says it already.
    QString annotate(const QString& message) const;

private:
    QString _first;
    QString _last;
};

} // namespace engine
