#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

// The engine's view of a serial port. Everything blocks on the calling
// thread; failures of the port itself throw FatalError. Tests replace it to
// record the control-line changes of the reset sequences.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    virtual QString portName() const = 0;
    // The chip's own USB-Serial/JTAG port (Espressif's USB vendor id).
    virtual bool isUsbSerialJtag() const = 0;

    virtual void write(const QByteArray& bytes) = 0;
    // Waits up to `timeout` for bytes and returns what has arrived (maybe
    // nothing).
    virtual QByteArray read(std::chrono::milliseconds timeout) = 0;
    virtual void discardInput() = 0;
    virtual bool setBaudRate(std::uint32_t baud) = 0;

    // False where the port cannot drive the line (a pseudo-terminal).
    virtual bool setDtr(bool asserted) = 0;
    virtual bool setRts(bool asserted) = 0;

    // The pauses of the reset sequences; part of the line's timing, so a
    // recording link can note them instead of sleeping.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

using LinkOpener = std::function<std::unique_ptr<SerialLink>(const QString& portName)>;

// Opens `portName` exactly as given, 115200 8N1 without flow control.
std::unique_ptr<SerialLink> openSerialPort(const QString& portName);

} // namespace engine
