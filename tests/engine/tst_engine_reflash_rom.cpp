// Re-flashing on the emulated chip with its real ROM, through the ROM loader
// and through our RAM flasher: a 192 KB image written, written again, then
// written with one 4 KB sector changed. The second and third runs send only
// what differs, say so, and leave the flash byte-exact.

#include "base/console.h"
#include "base/errors.h"
#include "emulator.h"
#include "emulator_test_main.h"
#include "link/serial_link.h"
#include "write/write_flash.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A multiple of 0x1000, so the image's 4 KB pieces line up with flash sectors and the skipped
// counts checked below come out in whole sectors.
constexpr std::uint32_t kAddress = 0x20000;
// 196608 bytes, or 48 sectors of 4096. The expected "Skipped ..." texts spell this number out, so
// they must change with it. It must also stay a multiple of 4 for the random fill.
constexpr qsizetype kImageSize = 192 * 1024;

// What one engine run leaves behind. After a fatal error, flash stays empty and output ends with
// the error's message.
struct Run {
    QString output;
    engine::ImageWriteStats stats;
    QByteArray flash;
};

} // namespace

class TestReflashOnRom : public QObject {
    Q_OBJECT

private:
    // Shared by both data rows, so the file names need the tag to keep the runs apart.
    QTemporaryDir _dir;

    // A short write counts as a failure and aborts the whole test program. The file is closed on
    // return, so its bytes are flushed before the emulator or the engine opens the path.
    QString save(const QString& name, const QByteArray& bytes)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // One engine run on a fresh emulator whose flash starts as `flashBefore`.
    // A chip that falls silent is reported with the emulator's state.
    Run flashOn(const QByteArray& flashBefore, const QByteArray& image, bool noStub, const QString& tag)
    {
        const QString initPath = save(tag + QStringLiteral("-init.bin"), flashBefore);
        const QString imagePath = save(tag + QStringLiteral("-image.bin"), image);
        Run run;
        emulator::Emulator chip(*emulator::findScript(), initPath);
        engine::WriteFlashArgs args;
        args.chip = QStringLiteral("esp32c3");
        args.port = QString::fromStdString(chip.devicePath());
        args.baud = 460800;
        args.before = engine::BeforeConnect::NoReset;
        args.after = engine::AfterWrite::NoReset;
        args.noStub = noStub;
        args.images = {{kAddress, imagePath}};
        engine::WriteFlashOptions options;
        // Keeps a single result, which is enough because args.images holds one image.
        options.onImageWritten = [&](const engine::ImageWriteStats& stats) { run.stats = stats; };
        const auto sink = [&](const QString& text) { run.output += text; };
        const engine::Console console({sink, sink}, engine::Verbosity::Normal);
        try {
            engine::writeFlash(args, console, engine::openSerialPort, options);
        } catch (const engine::FatalError& error) {
            // The error goes into the output instead of out of the function: the caller's first
            // text check then fails and prints it.
            run.output += error.message();
            if (error.message().contains(QStringLiteral("stopped responding")) || error.message().contains(QStringLiteral("stopped answering")))
                emulator::printSilence(chip, qPrintable(tag), qPrintable(error.message()));
            return run;
        }
        // Stopped before the flash file is read, so the emulator cannot still be changing it.
        chip.stop();
        run.flash = chip.flashFile();
        return run;
    }

private slots:
    void reflash_data()
    {
        QTest::addColumn<bool>("noStub");
        QTest::newRow("ROM loader") << true;
        QTest::newRow("RAM flasher") << false;
    }

    void reflash()
    {
        QFETCH(bool, noStub);
        const QString tag = noStub ? QStringLiteral("rom") : QStringLiteral("stub");
        QByteArray image(kImageSize, Qt::Uninitialized);
        // The fixed seed gives both loaders the same image. The count is in 32-bit words: 196608 /
        // 4 = 49152. Random bytes hardly compress, so compressed sizes below stay close to the
        // bytes sent.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(image.data()), kImageSize / 4);
        const auto expectedFlash = [](QByteArray flash, const QByteArray& written) {
            flash.replace(kAddress, written.size(), written);
            return flash;
        };

        // All 0xFF is erased flash, which no sector of the random image matches, hence 0 bytes
        // skipped.
        const Run first = flashOn(QByteArray(4 * 1024 * 1024, '\xFF'), image, noStub, tag + QStringLiteral("-1"));
        QVERIFY2(first.output.contains(QStringLiteral("Hash of data verified.")), qPrintable(first.output));
        QVERIFY2(first.output.contains(QStringLiteral("Skipped 0 of 196608 bytes already in flash.")), qPrintable(first.output));
        QCOMPARE(first.flash, expectedFlash(QByteArray(4 * 1024 * 1024, '\xFF'), image));

        // Starts from the flash the first run left, so each run depends on the one before it.
        const Run again = flashOn(first.flash, image, noStub, tag + QStringLiteral("-2"));
        QVERIFY2(again.output.contains(QStringLiteral("Skipped 196608 of 196608 bytes already in flash.")), qPrintable(again.output));
        QVERIFY2(again.output.contains(QStringLiteral("Hash of data verified.")), qPrintable(again.output));
        QVERIFY2(again.output.contains(QStringLiteral("(100 %)")), qPrintable(again.output));
        QCOMPARE(again.stats.upload.compressedSize, 0);
        QCOMPARE(again.flash, first.flash);

        QByteArray changed = image;
        // Inverting changes every byte of image sector 21, at flash address 0x35000. That leaves
        // 196608 - 4096 = 192512 bytes to skip.
        for (qsizetype i = 0x15000; i < 0x16000; ++i)
            changed[i] = static_cast<char>(~changed[i]);
        const Run third = flashOn(again.flash, changed, noStub, tag + QStringLiteral("-3"));
        QVERIFY2(third.output.contains(QStringLiteral("Skipped 192512 of 196608 bytes already in flash.")), qPrintable(third.output));
        QVERIFY2(third.output.contains(QStringLiteral("Hash of data verified.")), qPrintable(third.output));
        // One sector's worth of blocks, not the image's.
        QVERIFY2(third.stats.upload.compressedSize < 2 * 0x1000, qPrintable(QString::number(third.stats.upload.compressedSize)));
        // Multiplying instead of dividing keeps the one-tenth limit exact in integers.
        QVERIFY(third.stats.wire.bytesWritten * 10 < first.stats.wire.bytesWritten);
        QCOMPARE(third.flash, expectedFlash(again.flash, changed));
    }
};

EMULATOR_TEST_MAIN(TestReflashOnRom)
#include "tst_engine_reflash_rom.moc"
