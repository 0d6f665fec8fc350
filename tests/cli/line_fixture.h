#pragma once

// What the production line's tests share: the text it prints, gathered from
// every board's thread, and an image file under a Chinese name with a blank.
#include "sim_chip.h"

#include <QFile>
#include <QTemporaryDir>

#include "engine.h"

#include <mutex>

// Everything the line prints, gathered from every board's thread.
class Captured {
public:
    engine::TextSink sink()
    {
        return [this](const QString& text) {
            const std::lock_guard lock(_mutex);
            _text += text;
        };
    }
    QString text() const
    {
        const std::lock_guard lock(_mutex);
        return _text;
    }
    bool has(const QString& port, const QString& stage) const { return text().contains(port + QStringLiteral(": ") + stage); }

private:
    mutable std::mutex _mutex;
    QString _text;
};

struct Firmware {
    QTemporaryDir dir;
    QByteArray bytes;
    QString path;

    explicit Firmware(qsizetype size)
        : bytes(test_image(size))
        , path(dir.filePath(QStringLiteral("固件 app.bin")))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
};
