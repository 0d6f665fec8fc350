// The real window flashes the emulated chip's real ROM on its own
// USB-Serial/JTAG port. The port seam lists the emulator's pseudo-terminal as
// a board on the chip's USB port (Espressif's vendor id); the engine learns
// from the chip which port it talks on and follows the USB rules.
#include "../app/app_probe.h"
#include "../rom/rom_images.h"
#include "emulator.h"
#include "engine.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr qint64 kFlashOffset = 0x20000;
constexpr qsizetype kImageSize = 128 * 1024;
constexpr quint16 kEspressif = 0x303A;
constexpr int kFlashLimitMs = 300000;

// The window's command line with no reset before or after: a pseudo-terminal
// has no modem lines, and the ROM already waits in download mode.
EngineEntry withoutModemLines()
{
    return [](const QStringList& argv, const engine::OutputStreams& streams, engine::Verbosity verbosity) {
        QStringList changed = argv;
        const qsizetype command = changed.indexOf(QStringLiteral("write-flash"));
        const QStringList noReset{QStringLiteral("--before"), QStringLiteral("no-reset"), QStringLiteral("--after"),
                                  QStringLiteral("no-reset")};
        for (qsizetype i = 0; i < noReset.size(); ++i)
            changed.insert(command + i, noReset[i]);
        engine::run(changed, streams, verbosity);
    };
}

} // namespace

class TestWindowFlashRomUsb : public QObject {
    Q_OBJECT

private slots:
    void usbBoardFlashedByteExact()
    {
        QTemporaryDir dir;
        const QByteArray image = romtest::randomImage(kImageSize, 31);
        const QString firmware = romtest::writeFileIn(dir, QStringLiteral("app.bin"), image);
        QVERIFY(!firmware.isEmpty());

        emulator::Emulator chip(*emulator::findScript(), {}, {}, emulator::Link::UsbSerialJtag);
        const QString port = QString::fromStdString(chip.devicePath());
        AppFixture window({usb_port(port, kEspressif)}, withoutModemLines());
        App& app = *window.app;

        AppProbe::path_entry(app).setText(firmware);
        app.start_flash();
        QElapsedTimer clock;
        clock.start();
        while (AppProbe::running(app) && clock.elapsed() < kFlashLimitMs)
            QTest::qWait(20);
        QVERIFY(!AppProbe::running(app));

        QStringList texts;
        for (const auto& line : AppProbe::logged_lines(app))
            texts << line.first;
        const QString log = texts.join(u'\n');
        QVERIFY2(texts.last() == QStringLiteral("✔ 烧录完成"), qPrintable(log));
        // The window asks for 1500000 baud; the chip's USB port has none.
        QVERIFY2(texts.filter(QStringLiteral("Changing baud rate")).isEmpty(), qPrintable(log));
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录完成 ✔    串口: ") + port);

        chip.stop();
        const QByteArray flash = chip.flashFile();
        QVERIFY2(flash.mid(kFlashOffset, kImageSize) == image, "the emulated flash does not hold the image");
    }
};

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (!emulator::findScript()) {
        std::printf("%s\n", qPrintable(emulator::missingLine()));
        return emulator::kSkipReturnCode;
    }
    TestWindowFlashRomUsb test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_flash_rom_usb.moc"
