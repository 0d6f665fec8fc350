#pragma once

#include "board_result.h"
#include "board_write.h"

#include <QFile>

#include <mutex>
#include <vector>

namespace cli {

// The --report file: one JSON object per board and line, appended and
// flushed as each board ends, so what is decided survives a crash.
class BoardReport {
public:
    // Opens `path` for appending; on failure error() says why.
    explicit BoardReport(const QString& path);

    bool is_open() const { return _file.isOpen(); }
    QString error() const { return _file.errorString(); }

    // Safe from any board's thread. False when the line could not be written.
    bool append(const BoardResult& result, const std::vector<engine::ImageSummary>& images);

private:
    std::mutex _mutex;
    QFile _file;
};

// The report's line for one board, without the line end.
QByteArray report_line(const BoardResult& result, const std::vector<engine::ImageSummary>& images);

} // namespace cli
