// The engine on the emulated chip's real ROM over its USB-Serial/JTAG port,
// through our RAM flasher, when the host side stops taking the chip's bytes
// in the middle of a write (a port whose reads stall): the engine ends with
// an error that says what went unanswered, and does not claim the flash.

#include "base/console.h"
#include "base/errors.h"
#include "../rom/rom_images.h"
#include "emulator.h"
#include "emulator_test_main.h"
#include "link/serial_link.h"
#include "write/write_flash.h"

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

constexpr std::uint32_t kAddress = 0x20000;
constexpr qsizetype kImageSize = 512 * 1024;
// Past the RAM flasher's upload and a few blocks of the image.
constexpr qint64 kStopReadingAfterWritten = 160 * 1024;

// The real port, whose reads stop once the host has written enough: the
// chip's replies stay in the port, unread, and its USB endpoint fills.
class StopsReadingLink : public engine::SerialLink {
public:
    explicit StopsReadingLink(std::unique_ptr<engine::SerialLink> port)
        : _port(std::move(port))
    {
    }

    QString portName() const override { return _port->portName(); }
    bool isUsbSerialJtag() const override { return _port->isUsbSerialJtag(); }
    void write(const QByteArray& bytes) override
    {
        _written += bytes.size();
        _port->write(bytes);
    }
    QByteArray read(std::chrono::milliseconds timeout) override
    {
        if (_written < kStopReadingAfterWritten)
            return _port->read(timeout);
        std::this_thread::sleep_for(timeout);
        return {};
    }
    void discardInput() override
    {
        if (_written < kStopReadingAfterWritten)
            _port->discardInput();
    }
    bool setBaudRate(std::uint32_t baud) override { return _port->setBaudRate(baud); }
    bool setDtr(bool asserted) override { return _port->setDtr(asserted); }
    bool setRts(bool asserted) override { return _port->setRts(asserted); }
    void pause(std::chrono::milliseconds duration) override { _port->pause(duration); }

private:
    std::unique_ptr<engine::SerialLink> _port;
    qint64 _written = 0;
};

} // namespace

class TestHostStopsReadingOnRom : public QObject {
    Q_OBJECT

private slots:
    void errorSaysWhatWentUnanswered()
    {
        QTemporaryDir dir;
        const QByteArray image = romtest::randomImage(kImageSize, 29);
        const QString imagePath = romtest::writeFileIn(dir, QStringLiteral("app.bin"), image);
        QVERIFY(!imagePath.isEmpty());

        emulator::Emulator chip(*emulator::findScript(), {}, {}, emulator::Link::UsbSerialJtag);
        engine::WriteFlashArgs args;
        args.chip = QStringLiteral("esp32c3");
        args.port = QString::fromStdString(chip.devicePath());
        args.before = engine::BeforeConnect::NoReset; // a pseudo-terminal has no modem lines
        args.after = engine::AfterWrite::NoReset;
        args.images = {{kAddress, imagePath}};
        QString output;
        const auto sink = [&](const QString& text) { output += text; };
        const engine::Console console({sink, sink}, engine::Verbosity::Normal);
        const engine::LinkOpener open = [](const QString& port) {
            return std::make_unique<StopsReadingLink>(engine::openSerialPort(port));
        };
        QString failure;
        try {
            engine::writeFlash(args, console, open, {});
        } catch (const engine::FatalError& error) {
            failure = error.message();
        }
        const QString seen = output + QLatin1Char('\n') + failure;
        QVERIFY2(failure.startsWith(QStringLiteral("The chip stopped answering at 0x")), qPrintable(seen));
        QVERIFY2(failure.contains(QStringLiteral("no reply to block ")), qPrintable(seen));
        QVERIFY2(!output.contains(QStringLiteral("Hash of data verified.")), qPrintable(seen));
    }
};

EMULATOR_TEST_MAIN(TestHostStopsReadingOnRom)
#include "tst_engine_host_stops_reading_rom.moc"
