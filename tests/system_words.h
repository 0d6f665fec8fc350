#pragma once

#include <QFile>
#include <QTemporaryDir>

// The system's own words for why `path` does not open for reading, as its
// file API gives them: the C library's on POSIX ("Permission denied"), the
// Windows API's on Windows ("Access denied.").
inline QString open_failure_reason(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
}

// The same for a file that is not there ("No such file or directory", "The
// system cannot find the file specified.").
inline QString missing_file_reason()
{
    QTemporaryDir dir;
    return open_failure_reason(dir.filePath(QStringLiteral("absent")));
}
