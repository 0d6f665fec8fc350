#pragma once

#include "board_observer.h"
#include "board_result.h"
#include "line_output.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace production {

// One board's lines, each starting with its port: its stages, and with -v
// the engine's own text; the same news, and all of the engine's text, to the
// observer where there is one. Used from the board's thread only.
class BoardOutput {
public:
    BoardOutput(LineOutput& output, QString port, bool verbose,
        std::chrono::milliseconds progress_interval = std::chrono::seconds(3), BoardObserver* observer = nullptr);
    BoardOutput(const BoardOutput&) = delete;
    BoardOutput& operator=(const BoardOutput&) = delete;

    void started();
    void connected(const QString& mac);
    // The first percentage, then one at most every interval.
    void writing(int percent);
    void image_verified(std::uint32_t address, qsizetype written_bytes);
    void ended(const BoardResult& result);

    // The engine's streams: its text in whole lines, prefixed, with -v only.
    // A line rewritten in place with "\r" shows as it ends. The observer has
    // it all, as written.
    engine::OutputStreams engine_streams();

private:
    using Clock = std::chrono::steady_clock;

    void stage(const QString& text);
    void engine_text(QString& pending, const QString& text, bool error);
    void tell_writing(int percent);
    void tell_ended(const BoardResult& result);
    void flush_engine_text();

    LineOutput& _output;
    const QString _port;
    const QString _prefix;
    const bool _verbose;
    const std::chrono::milliseconds _progress_interval;
    BoardObserver* const _observer;
    std::optional<Clock::time_point> _last_progress;
    bool _verifying = false;
    QString _pending_out;
    QString _pending_err;
};

} // namespace production
