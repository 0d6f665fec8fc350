#pragma once

// Inflates what the engine sent, to compare with the image it came from.

#include <QByteArray>

#include <zlib.h>

namespace enginetest {

// Empty if the stream is broken or inflates past 2 MiB.
inline QByteArray inflateAll(const QByteArray& compressed)
{
    QByteArray out(0x200000, Qt::Uninitialized);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(compressed.constData()),
            static_cast<uLong>(compressed.size()))
        != Z_OK)
        return {};
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

} // namespace enginetest
