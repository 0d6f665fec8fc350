#include "link/qt_serial_link.h"

#include "base/errors.h"
#include "link/serial_link.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <thread>

namespace engine {

namespace {

constexpr std::uint16_t kEspressifVendorId = 0x303A;
constexpr std::uint32_t kBootBaud = 115200;
constexpr std::chrono::milliseconds kWriteTimeout{10'000};

// QSerialPort registers socket notifiers even when only its blocking calls
// are used; on a plain std::thread they need an event dispatcher, or Qt
// complains on the process's standard error. Creating a (never run) event
// loop gives the thread one.
void ensureEventDispatcher()
{
    if (QThread::currentThread()->eventDispatcher() == nullptr && QCoreApplication::instance() != nullptr)
        QEventLoop dispatcherOwner;
}

class QtSerialLink final : public SerialLink {
public:
    explicit QtSerialLink(const QString& portName)
        : _name(portName)
    {
        ensureEventDispatcher();
        _port.setPortName(portName);
        if (!_port.open(QIODevice::ReadWrite))
            throw FatalError(describeOpenFailure(_name, _port.error(), _port.errorString()));
        _port.setBaudRate(static_cast<qint32>(kBootBaud));
        _port.setDataBits(QSerialPort::Data8);
        _port.setParity(QSerialPort::NoParity);
        _port.setStopBits(QSerialPort::OneStop);
        _port.setFlowControl(QSerialPort::NoFlowControl);
        _usbSerialJtag = QSerialPortInfo(_port).vendorIdentifier() == kEspressifVendorId;
    }

    QString portName() const override { return _name; }
    bool isUsbSerialJtag() const override { return _usbSerialJtag; }

    void write(const QByteArray& bytes) override
    {
        if (_port.write(bytes) != bytes.size())
            fail(QStringLiteral("write to"));
        // Straight to the driver without a poll first: one round trip per
        // block makes every saved wake-up count.
        _port.flush();
        while (_port.bytesToWrite() > 0) {
            if (!_port.waitForBytesWritten(static_cast<int>(kWriteTimeout.count())))
                fail(QStringLiteral("write to"));
        }
    }

    QByteArray read(std::chrono::milliseconds timeout) override
    {
        if (_port.bytesAvailable() == 0 && !_port.waitForReadyRead(static_cast<int>(timeout.count()))) {
            if (_port.error() != QSerialPort::TimeoutError && _port.error() != QSerialPort::NoError)
                fail(QStringLiteral("read from"));
            _port.clearError();
            return {};
        }
        return _port.readAll();
    }

    void discardInput() override
    {
        _port.readAll();
        _port.clear(QSerialPort::Input);
    }

    bool setBaudRate(std::uint32_t baud) override
    {
        const bool set = _port.setBaudRate(static_cast<qint32>(baud));
        _port.clearError();
        return set;
    }

    bool setDtr(bool asserted) override { return setLine(&QSerialPort::setDataTerminalReady, asserted); }
    bool setRts(bool asserted) override { return setLine(&QSerialPort::setRequestToSend, asserted); }

    void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    bool setLine(bool (QSerialPort::*setter)(bool), bool asserted)
    {
        const bool set = (_port.*setter)(asserted);
        _port.clearError();
        return set;
    }

    [[noreturn]] void fail(const QString& action)
    {
        // Once open, a port fails when its device goes away; the system's own
        // reason is often a stale one ("Inappropriate ioctl for device").
        throw FatalError(QStringLiteral("Could not %1 %2: the device was disconnected or the line went down (%3)")
                             .arg(action, _name, _port.errorString()));
    }

    QString _name;
    QSerialPort _port;
    bool _usbSerialJtag = false;
};

} // namespace

QString describeOpenFailure(const QString& portName, QSerialPort::SerialPortError error, const QString& reason)
{
    QString text = QStringLiteral("Could not open %1, the port is busy or doesn't exist.\n").arg(portName);
    switch (error) {
    case QSerialPort::PermissionError:
        return text + QStringLiteral("(PermissionError: %1)\nHint: Check if the port is not used by another task").arg(reason);
    case QSerialPort::DeviceNotFoundError:
        return text + QStringLiteral("(%1)\nHint: Check if the port is correct and ESP connected").arg(reason);
    default:
        return text + QStringLiteral("(%1)").arg(reason);
    }
}

std::unique_ptr<SerialLink> openSerialPort(const QString& portName)
{
    return std::make_unique<QtSerialLink>(portName);
}

} // namespace engine
