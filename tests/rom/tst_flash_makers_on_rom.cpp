// Our RAM flasher on the emulator's other flash chips, through the CLI: the
// emulator picks its flash model by the flash file's size (2 MB: Winbond
// W25X16, EF 30 15; 16 MB: ISSI IS25LP128, 9D 60 18). On the 2 MB chip an
// image past its end ends in the engine's size error before anything is
// erased; on the ISSI chip (whose parts take 0x35 as "enter QPI") the image
// lands byte-exact.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "cli_run.h"
#include "emulator_test_main.h"

using namespace romtest;

namespace {

constexpr int kBoundSeconds = 300;

QByteArray patternFlash(int size)
{
    QByteArray flash(size, '\xFF');
    // Something in the bootloader's place a wrapped write would overwrite.
    flash.replace(0, 4096, randomImage(4096, 21));
    return flash;
}

} // namespace

class FlashMakersOnRomTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void imagePastA2MbFlashWritesNothing();
    void issiFlashTakesTheImageByteExact();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    void printRun(const char* what, const CliResult& result);

    QString script_;
    QTemporaryDir dir_;
};

QString FlashMakersOnRomTest::writeFile(const QString& name, const QByteArray& bytes)
{
    return writeFileIn(dir_, name, bytes);
}

void FlashMakersOnRomTest::printRun(const char* what, const CliResult& result)
{
    std::printf("%s: exit %d after %.1f s\nvorka-flash-cli output:\n%s\n", what, result.exitCode, result.seconds,
        qPrintable(result.output));
    std::fflush(stdout);
}

void FlashMakersOnRomTest::initTestCase()
{
    script_ = *emulator::findScript();
    QVERIFY(dir_.isValid());
}

// 64 KB at 0x1F0000 ends at 0x200000, the last byte of 2 MB: 128 KB there
// ends past it and, unchecked, would wrap onto the bootloader at 0.
void FlashMakersOnRomTest::imagePastA2MbFlashWritesNothing()
{
    const QByteArray before = patternFlash(2 << 20);
    const QString flashPath = writeFile("flash-2mb.bin", before);
    const QString imagePath = writeFile("past-2mb.bin", randomImage(128 * 1024, 22));
    QVERIFY(!flashPath.isEmpty() && !imagePath.isEmpty());
    emulator::Emulator chip(script_, flashPath);
    const CliResult result = runCli(QString::fromStdString(chip.devicePath()), imagePath, kBoundSeconds,
        Writer::RamFlasher, 0x1F0000);
    printRun("2 MB flash, image to 0x210000", result);
    QVERIFY(result.finished);
    QVERIFY(result.exitCode != 0);
    QVERIFY2(result.output.contains(QStringLiteral("The image ends at 0x00210000, past the end of this board's 2MB flash")),
        qPrintable(result.output.right(600)));
    QVERIFY(result.output.contains(QStringLiteral("flash ID 1530ef")));
    QVERIFY(!result.output.contains(QStringLiteral("Writing at")));
    chip.stop();
    QVERIFY2(chip.flashFile() == before, "the flash changed");
}

void FlashMakersOnRomTest::issiFlashTakesTheImageByteExact()
{
    const QByteArray before = patternFlash(16 << 20);
    const QByteArray image = randomImage(192 * 1024, 23);
    const QString flashPath = writeFile("flash-16mb.bin", before);
    const QString imagePath = writeFile("issi.bin", image);
    QVERIFY(!flashPath.isEmpty() && !imagePath.isEmpty());
    emulator::Emulator chip(script_, flashPath);
    const CliResult result = runCli(QString::fromStdString(chip.devicePath()), imagePath, kBoundSeconds, Writer::RamFlasher);
    printRun("16 MB ISSI flash", result);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.contains(QStringLiteral("flash ID 18609d")));
    chip.stop();
    const QByteArray after = chip.flashFile();
    QCOMPARE(after.size(), before.size());
    QVERIFY2(after.mid(kImageOffset, image.size()) == image, "the image differs");
    QVERIFY2(after.left(kImageOffset) == before.left(kImageOffset), "flash below the image changed");
    const qsizetype end = kImageOffset + image.size();
    QVERIFY2(after.mid(end) == before.mid(end), "flash after the image changed");
}

EMULATOR_TEST_MAIN(FlashMakersOnRomTest)
#include "tst_flash_makers_on_rom.moc"
