#pragma once

#include "log_tag.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>

struct LogLine {
    QString text;
    LogTag tag = LogTag::Out;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// What one chunk or line produced: the lines to show, in order, and the
// last progress percentage seen in them or in a dropped progress fragment.
struct LogUpdate {
    QList<LogLine> lines;
    std::optional<int> percent;
};

// Turns raw engine output chunks into clean log lines. Holds the partial line
// between chunks; one buffer serves every tag, so a line begun on one stream
// and finished on the other is logged once, in the finishing chunk's tag.
class LogAssembler {
public:
    static const QRegularExpression ANSI_RE;
    static const QRegularExpression PROGRESS_RE;

    // One chunk as written by the engine: escape sequences removed, split at
    // line ends; a trailing progress fragment only moves the percentage.
    LogUpdate append(QStringView chunk, LogTag tag);

    // One complete line without its line end: reduced to the text after its
    // last carriage return; an empty result is dropped.
    static LogUpdate complete_line(QStringView line, LogTag tag);

    // The first progress marker's percentage, capped at 99.
    static std::optional<int> progress_percent(QStringView text);

    // The partial line waiting for its end.
    const QString& pending() const { return _buf; }

    // Ends the partial line where it stands, as its own line in the tag of
    // the chunk that last added to it, so nothing glues onto what comes next.
    LogUpdate flush_pending();

private:
    static void add_line(LogUpdate& update, QStringView line, LogTag tag);

    QString _buf;
    LogTag _buf_tag = LogTag::Out;
};
