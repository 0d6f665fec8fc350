/*
 * Keeps an append-only file of JSON records, one line per board. Opening it checks whether the
 * last line was finished; each append then builds its record, takes the lock, writes and syncs.
 * The flag for a missing line end and the last error are shared by the boards' threads, so both
 * are touched under the lock once the object is built.
 */
#include "board_report.h"

#include "base/console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace production {

namespace {

// To the disk itself, not only to the system's cache.
bool sync_to_disk(QFile& file)
{
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

BoardReport::BoardReport(const QString& path)
    : _file(path)
{
    // Unbuffered: each record reaches the system in the one write call.
    if (!_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        _error = _file.errorString();
        return;
    }
    const qint64 size = _file.size();
    // Only the last byte is read; an empty file needs no line end. Append mode still puts every
    // write at the end, wherever this seek leaves the position.
    if (size > 0 && _file.seek(size - 1)) {
        char last = '\n';
        _needs_line_end = _file.getChar(&last) && last != '\n';
    }
}

QString BoardReport::error() const
{
    const std::lock_guard lock(_mutex);
    return _error;
}

std::optional<QString> BoardReport::append(const BoardResult& result, const std::vector<engine::ImageSummary>& images)
{
    // Built before the lock is taken, so threads wait on each other only for the file itself.
    const QByteArray line = report_line(result, images) + '\n';
    const std::lock_guard lock(_mutex);
    // The missing line end goes out in the same write as the record, and the flag is cleared only
    // once that write has succeeded.
    if (write_whole(_needs_line_end ? '\n' + line : line)) {
        _needs_line_end = false;
        return std::nullopt;
    }
    return _error;
}

// A record cut short (the disk filled up) is cut off again, so that the next
// one does not run on from half a line; where even that fails, the next
// record starts on a new line.
bool BoardReport::write_whole(const QByteArray& record)
{
    // The length to cut back to: if 120 of 300 bytes go in after 1000, the file is resized to
    // 1000.
    const qint64 before = _file.size();
    const qint64 written = _file.write(record);
    if (written == record.size() && sync_to_disk(_file))
        return true;
    if (written < 0)
        _error = _file.errorString();
    else if (written < record.size())
        _error = QStringLiteral("only %1 of its %2 bytes went in; is the disk full?").arg(written).arg(record.size());
    else
        _error = QStringLiteral("it could not be synced to the disk");
    if (written > 0 && written < record.size() && !_file.resize(before))
        _needs_line_end = true;
    return false;
}

QByteArray report_line(const BoardResult& result, const std::vector<engine::ImageSummary>& images)
{
    QJsonArray written;
    for (const engine::ImageSummary& image : images) {
        written.append(QJsonObject{
            {QStringLiteral("file"), image.path},
            {QStringLiteral("offset"), engine::formatAddress(image.address)},
            {QStringLiteral("size"), image.size},
            {QStringLiteral("md5"), QString::fromLatin1(image.md5Hex)},
        });
    }
    // An unknown MAC becomes null, not an empty string. Seconds are rounded to milliseconds:
    // 12.34567 becomes 12346 / 1000.0 = 12.346.
    const QJsonObject board{
        {QStringLiteral("time"), result.started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("port"), result.port},
        {QStringLiteral("mac"), result.mac.isEmpty() ? QJsonValue() : QJsonValue(result.mac)},
        {QStringLiteral("security"), QJsonArray::fromStringList(result.security)},
        {QStringLiteral("images"), written},
        {QStringLiteral("result"), outcome_text(result.outcome)},
        {QStringLiteral("error"), result.error},
        {QStringLiteral("seconds"), qRound(result.seconds * 1000) / 1000.0},
        {QStringLiteral("bytes_written"), result.bytes_written},
        {QStringLiteral("baud"), static_cast<qint64>(result.baud)},
    };
    // Compact output holds no raw line breaks, and those inside an error text are escaped, so a
    // record stays on one line.
    return QJsonDocument(board).toJson(QJsonDocument::Compact);
}

} // namespace production
