#pragma once

// The images the real-ROM tests write, and the files they write them to.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <random>

namespace romtest {

// `bytes` as a file named `name` in `dir`; its path, or empty when it
// cannot be written.
inline QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

inline QByteArray randomImage(int size, unsigned seed)
{
    QByteArray image(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& byte : image)
        byte = static_cast<char>(random());
    return image;
}

// Like a real application: code-like stretches that repeat with small
// changes, tables, text, zero padding and some random data. zlib makes
// 35-50 % of it.
inline QByteArray firmwareLikeImage(int size)
{
    QByteArray image;
    image.reserve(size);
    std::mt19937 random(11);
    std::uint32_t instructions[32];
    for (std::uint32_t& word : instructions)
        word = static_cast<std::uint32_t>(random());
    const QByteArray text = "esp_err_t: failed to initialise the peripheral; retrying in %d ms\n";
    while (image.size() < size) {
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            for (int i = 0; i < 64; ++i)
                image.append(reinterpret_cast<const char*>(&instructions[random() % 32]), 4);
            break;
        case 4: image.append(text.repeated(1 + static_cast<int>(random() % 3))); break;
        case 5: image.append(QByteArray(64 * (1 + static_cast<int>(random() % 4)), '\0')); break;
        default: image.append(randomImage(200, static_cast<unsigned>(random()))); break;
        }
    }
    image.truncate(size);
    return image;
}

} // namespace romtest
