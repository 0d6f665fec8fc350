/*
 * Appends one line of JSON per board to a file. report_line turns a result and its images into
 * bytes without touching the file; BoardReport::append writes them under a mutex, so boards on
 * several threads can share one open file.
 */
#include "board_report.h"

#include "base/console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

BoardReport::BoardReport(const QString& path)
    : _file(path)
{
    _file.open(QIODevice::WriteOnly | QIODevice::Append);
}

bool BoardReport::append(const BoardResult& result, const std::vector<engine::ImageSummary>& images)
{
    // Formatted before the lock is taken, so other boards wait only for the write.
    const QByteArray line = report_line(result, images) + '\n';
    const std::lock_guard lock(_mutex);
    // A short write counts as failure too, and the flush is then not tried.
    return _file.write(line) == line.size() && _file.flush();
}

QByteArray report_line(const BoardResult& result, const std::vector<engine::ImageSummary>& images)
{
    QJsonArray written;
    // Lists the images passed in whatever the outcome; the result field tells whether they passed.
    for (const engine::ImageSummary& image : images) {
        written.append(QJsonObject{
            {QStringLiteral("file"), image.path},
            {QStringLiteral("offset"), engine::formatAddress(image.address)},
            {QStringLiteral("size"), image.size},
            {QStringLiteral("md5"), QString::fromLatin1(image.md5Hex)},
        });
    }
    // An unknown mac becomes null, not an empty text. Seconds are rounded to milliseconds:
    // 12.34567 becomes 12345.67, then 12346, then 12.346.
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
    // The compact form has no line breaks, and those inside texts are escaped, which keeps each
    // board on one line.
    return QJsonDocument(board).toJson(QJsonDocument::Compact);
}

} // namespace cli
