#pragma once

// A simulator running on its own thread in the test process, with a flash
// file in a private temporary directory (`initialFlash`, when given, is the
// file it starts from).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "esp32c3sim/simulator.h"

namespace simtest {

class RunningSim {
public:
    explicit RunningSim(esp32c3sim::FaultPlan faults = {}, bool timing = false,
                        std::chrono::milliseconds latency = std::chrono::milliseconds(0), bool usbSerialJtag = false,
                        const QString& initialFlash = {})
    {
        esp32c3sim::SimOptions options;
        options.usbSerialJtag = usbSerialJtag;
        options.flashFile = flashPath().toStdString();
        if (!initialFlash.isEmpty())
            options.initialFlash = initialFlash.toStdString();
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

} // namespace simtest
