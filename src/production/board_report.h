#pragma once

#include "board_result.h"
#include "board_write.h"

#include <QFile>

#include <mutex>
#include <optional>
#include <vector>

namespace production {

// The --report file: one JSON object per board and line, appended as each
// board ends and synced to the disk, so what is decided survives a crash or
// a power cut. A record is one write: whole, or (a full disk) not at all.
class BoardReport {
public:
    // Opens `path` for appending; on failure error() says why. A last line
    // left torn by an earlier run is ended before the first record.
    explicit BoardReport(const QString& path);

    bool is_open() const { return _file.isOpen(); }
    QString error() const;

    // Safe from any board's thread. Why the record could not be written
    // whole; nothing when it was.
    std::optional<QString> append(const BoardResult& result, const std::vector<engine::ImageSummary>& images);

private:
    bool write_whole(const QByteArray& record);

    mutable std::mutex _mutex;
    QFile _file;
    QString _error;
    bool _needs_line_end = false; // the file does not end in a line end
};

// The report's line for one board, without the line end.
QByteArray report_line(const BoardResult& result, const std::vector<engine::ImageSummary>& images);

} // namespace production
