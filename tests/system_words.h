#pragma once

#include <QFile>
#include <QTemporaryDir>

// The system's own words for a file that is not there, as its file API gives
// them: the C library's on POSIX ("No such file or directory"), the Windows
// API's on Windows ("The system cannot find the file specified.").
inline QString missing_file_reason()
{
    QTemporaryDir dir;
    QFile missing(dir.filePath(QStringLiteral("absent")));
    return missing.open(QIODevice::ReadOnly) ? QString() : missing.errorString();
}
