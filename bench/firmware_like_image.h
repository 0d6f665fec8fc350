#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace benchsetup {

// Firmware-like: 32-byte runs of six instruction-like words from a table of
// sixteen, then eight bytes of fresh data (constants, addresses); about 45 %
// at level 9, as application images compress to 35-50 %.
inline QByteArray firmwareLikeImage(qsizetype size)
{
    QRandomGenerator generator(2);
    quint32 table[16];
    generator.fillRange(table);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        for (int word = 0; word < 6; ++word) {
            const quint32 value = table[generator.bounded(16)];
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        }
        quint32 fresh[2];
        generator.fillRange(fresh);
        bytes.append(reinterpret_cast<const char*>(fresh), sizeof fresh);
    }
    bytes.truncate(size);
    return bytes;
}

} // namespace benchsetup
