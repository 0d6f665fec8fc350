// The production line on the emulated chip with its real ROM, over the chip's
// own USB-Serial/JTAG port. The emulated port has no USB vendor id; the port
// seam lists it as a board, as a board on the chip's USB port is listed, and
// the engine learns from the chip itself which port it talks on.
#include "emulator.h"
#include "emulator_test_main.h"
#include "line_output.h"
#include "production_line.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace production;

namespace {

constexpr std::uint32_t kAddress = 0x20000;
constexpr qsizetype kImageSize = 128 * 1024;
constexpr quint16 kEspressif = 0x303A;

} // namespace

class TestProductionLineOnRom : public QObject {
    Q_OBJECT

private slots:
    void usbBoardFlashedByteExact()
    {
        QTemporaryDir dir;
        QByteArray image(kImageSize, Qt::Uninitialized);
        QRandomGenerator(29).fillRange(reinterpret_cast<quint32*>(image.data()), kImageSize / 4);
        const QString path = dir.filePath(QStringLiteral("app.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        file.close();

        emulator::Emulator chip(*emulator::findScript(), {}, {}, emulator::Link::UsbSerialJtag);
        const QString port = QString::fromStdString(chip.devicePath());
        engine::WriteFlashArgs args;
        args.chip = QStringLiteral("esp32c3");
        args.baud = 460800;
        args.before = engine::BeforeConnect::NoReset; // a pseudo-terminal has no modem lines
        args.after = engine::AfterWrite::NoReset;
        args.images = {{kAddress, path}};
        ProductionSetup setup;
        setup.job.write = engine::BoardWrite(args, engine::Console({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal));
        setup.job.open_link = engine::openSerialPort;
        setup.list_ports = [port] { return QList<SerialPortEntry>{{port, kEspressif}}; };
        setup.poll_interval = std::chrono::milliseconds(50);
        QString printed;
        LineOutput output([&printed](const QString& text) { printed += text; });
        ProductionLine line(std::move(setup), output);

        const ProductionSummary summary = line.run();

        QCOMPARE(summary.boards.size(), std::size_t(1));
        const BoardResult& board = summary.boards.front();
        QVERIFY2(board.outcome == BoardOutcome::Passed, qPrintable(board.error + QLatin1Char('\n') + printed));
        QVERIFY2(!board.mac.isEmpty(), qPrintable(printed));
        QCOMPARE(board.bytes_written, kImageSize);
        chip.stop();
        const QByteArray flash = chip.flashFile();
        QVERIFY(flash.mid(kAddress, kImageSize) == image);
        QCOMPARE(flash.left(kAddress).count('\xFF'), qsizetype(kAddress));
    }
};

EMULATOR_TEST_MAIN(TestProductionLineOnRom)
#include "tst_production_line_rom.moc"
