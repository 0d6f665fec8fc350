#pragma once

// A simulated ESP32-C3 serving on its own thread in the test process, with
// its flash file and the test's firmware images in a private directory.
#include "esp32c3sim/simulator.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

class SimChip {
public:
    // `initial_flash`, when given, is what the flash holds from address 0.
    explicit SimChip(esp32c3sim::FaultPlan faults = {}, bool timing = false, const QByteArray& initial_flash = {},
        std::optional<std::array<std::uint8_t, 6>> mac = std::nullopt)
    {
        esp32c3sim::SimOptions options;
        options.flashFile = flash_path().toStdString();
        if (!initial_flash.isEmpty())
            options.initialFlash = write_file(QStringLiteral("initial.bin"), initial_flash).toStdString();
        options.timing = timing;
        options.faults = faults;
        options.mac = mac;
        _sim = std::make_unique<esp32c3sim::Simulator>(std::move(options));
        _sim->start();
    }

    QString port() const { return QString::fromStdString(_sim->devicePath()); }
    // A fixture whose bridge stays: the board taken off, another put on.
    void pull_board() { _sim->pullBoard(); }
    void place_new_board(const std::array<std::uint8_t, 6>& mac) { _sim->placeNewBoard(mac); }
    QString flash_path() const { return _dir.filePath(QStringLiteral("flash.bin")); }

    QByteArray flash(qint64 offset, qint64 size) const
    {
        QFile file(flash_path());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return {};
        return file.read(size);
    }

    QString write_file(const QString& name, const QByteArray& bytes) const
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

private:
    QTemporaryDir _dir;
    std::unique_ptr<esp32c3sim::Simulator> _sim;
};

// Pseudo-random bytes that compress little, so the flash takes its time.
inline QByteArray test_image(qsizetype size, quint32 seed = 2026)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        image[i] = static_cast<char>(seed >> 16);
    }
    return image;
}
