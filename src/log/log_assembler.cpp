/*
 * Cleans engine output in stages: escape sequences are removed as a chunk enters the buffer,
 * complete lines are cut off, and the rest either waits for more text or, if it looks like
 * progress, is reduced to a percentage. Every finished line passes through add_line, whichever
 * public method it came from.
 */
#include "log_assembler.h"

namespace {

constexpr QChar ESCAPE = QChar(0x1b);
constexpr int MAX_PERCENT = 99;

// Mimics a terminal, where text after a return overwrites the line: "10%\r20%" leaves "20%".
QStringView after_last_carriage_return(QStringView text)
{
    const qsizetype cr = text.lastIndexOf(u'\r');
    return cr < 0 ? text : text.mid(cr + 1);
}

// Appends `chunk` to `buf` minus every escape sequence, without an intermediate copy.
void append_without_escapes(QString& buf, QStringView chunk)
{
    // Most chunks carry no escape sequence; they skip the regex pass.
    if (!chunk.contains(ESCAPE)) {
        buf += chunk;
        return;
    }
    qsizetype kept_from = 0;
    QRegularExpressionMatchIterator matches = LogAssembler::ANSI_RE.globalMatch(chunk);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the text between the previous escape sequence and this one; the tail follows
        // after the loop.
        buf += chunk.mid(kept_from, match.capturedStart() - kept_from);
        kept_from = match.capturedEnd();
    }
    buf += chunk.mid(kept_from);
}

} // namespace

const QRegularExpression LogAssembler::ANSI_RE(QStringLiteral("\\x1b\\[[0-9;?]*[a-zA-Z]"));
const QRegularExpression LogAssembler::PROGRESS_RE(QStringLiteral("\\((\\d{1,3})\\s*%\\)"));

// "a\nb" yields the line "a" and keeps "b" pending, while "a\nb (45%)" yields "a" and percent 45
// with nothing pending.
LogUpdate LogAssembler::append(QStringView chunk, LogTag tag)
{
    LogUpdate update;
    const qsizetype before = _buf.size();
    append_without_escapes(_buf, chunk);
    // An empty chunk, or one holding only escape sequences, leaves the pending text and its tag
    // untouched.
    if (_buf.size() == before)
        return update;
    qsizetype start = 0;
    for (qsizetype end = _buf.indexOf(u'\n'); end >= 0; end = _buf.indexOf(u'\n', start)) {
        add_line(update, QStringView(_buf).mid(start, end - start), tag);
        start = end + 1;
    }
    // Consumed lines are removed in one go, after the loop whose offsets refer to the whole
    // buffer.
    _buf.remove(0, start);

    if (_buf.contains(u'\r') || progress_percent(_buf)) {
        if (const auto percent = progress_percent(after_last_carriage_return(_buf)))
            update.percent = percent;
        _buf.truncate(0); // keeps the allocation for the next chunk
    }
    if (!_buf.isEmpty())
        _buf_tag = tag;
    return update;
}

LogUpdate LogAssembler::flush_pending()
{
    LogUpdate update;
    if (!_buf.isEmpty()) {
        add_line(update, _buf, _buf_tag);
        _buf.truncate(0);
    }
    return update;
}

LogUpdate LogAssembler::complete_line(QStringView line, LogTag tag)
{
    LogUpdate update;
    add_line(update, line, tag);
    return update;
}

void LogAssembler::add_line(LogUpdate& update, QStringView line, LogTag tag)
{
    const QStringView shown = after_last_carriage_return(line);
    if (shown.isEmpty())
        return;
    // A later marker overwrites an earlier one, so the update carries the last percentage.
    if (const auto percent = progress_percent(shown))
        update.percent = percent;
    update.lines.append({shown.toString(), tag});
}

std::optional<int> LogAssembler::progress_percent(QStringView text)
{
    // The marker always holds a '%'; skip the regex for the many lines without one.
    if (!text.contains(u'%'))
        return std::nullopt;
    const QRegularExpressionMatch match = PROGRESS_RE.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // "(45%)" gives 45 and "(100%)" gives 99, so text alone never reports completion.
    return std::min(match.capturedView(1).toInt(), MAX_PERCENT);
}
