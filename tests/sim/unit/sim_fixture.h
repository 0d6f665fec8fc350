#pragma once

// A simulator running on its own thread in the test process, with a flash
// file in a private temporary directory, and the host steps every pty test
// starts with.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "simclient/rom_client.h"
#include "esp32c3sim/simulator.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class RunningSim {
public:
    explicit RunningSim(esp32c3sim::FaultPlan faults = {}, bool timing = false,
                        std::chrono::milliseconds latency = std::chrono::milliseconds(0), bool usbSerialJtag = false)
    {
        esp32c3sim::SimOptions options;
        options.usbSerialJtag = usbSerialJtag;
        options.flashFile = flashPath().toStdString();
        options.timing = timing;
        options.latency = latency;
        options.faults = faults;
        simulator_ = std::make_unique<esp32c3sim::Simulator>(std::move(options));
        simulator_->start();
    }

    esp32c3sim::Simulator& simulator() { return *simulator_; }
    const std::string& devicePath() const { return simulator_->devicePath(); }
    QString flashPath() const { return dir_.filePath("flash.bin"); }

    QByteArray flashFile() const
    {
        QFile file(flashPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<esp32c3sim::Simulator> simulator_;
};

// Banner, SYNC (dropping the ROM's extra replies), SPI attach in the ROM's
// 8-byte form.
inline bool connectToRom(simclient::RomClient& client)
{
    const std::string banner = client.readUntil("waiting for download", 5s);
    if (banner.find("waiting for download") == std::string::npos)
        return false;
    const auto synced = client.sync();
    if (!synced || synced->status() != 0)
        return false;
    while (client.readFrame(300ms)) {
    }
    const auto attached = client.command(0x0D, simclient::words({0, 0}));
    return attached && attached->status() == 0;
}

inline QByteArray asQByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Half pseudo-random, half runs, with plenty of bytes that need SLIP escapes.
inline Bytes testImage(std::size_t size)
{
    Bytes image(size);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245 + 12345;
        const std::size_t stripe = (i / 700) % 3;
        image[i] = stripe == 0 ? static_cast<std::uint8_t>(state >> 16) : stripe == 1 ? 0xC0 : 0xDB;
    }
    return image;
}

} // namespace simtest
