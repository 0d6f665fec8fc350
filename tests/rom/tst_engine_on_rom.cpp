// The engine, through vorka-flash-cli, on the emulated chip that runs the
// real ROM, writing through the ROM's own loader and through our RAM flasher
// (the engine's default): images land byte-exact with the hash verified,
// directly and through the line-fault relay with one fault injected; faults
// that never let up end in the engine's fatal error in bounded time. Each
// case prints how long it took ("TIME:"), so recovery costs can be compared.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "cli_run.h"
#include "emulator_test_main.h"
#include "line_relay.h"
#include "simclient/rom_client.h"
#include "simclient/wire_format.h"

using namespace romtest;
using relay::Fault;

namespace {

constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kSpiAttach = 0x0D;
constexpr std::uint8_t kChangeBaud = 0x0F;
constexpr std::uint8_t kDeflBegin = 0x10;
constexpr std::uint8_t kDeflData = 0x11;
constexpr std::uint8_t kMd5 = 0x13;
constexpr std::uint8_t kSecurityInfo = 0x14;
constexpr int kSmallImage = 192 * 1024;
constexpr int kBoundSeconds = 600; // no hang; recovery times are printed, not asserted

// The image at the offset and erased flash around it; an empty string when so.
QString flashDifference(const QByteArray& flash, const QByteArray& image)
{
    if (flash.size() != kFlashSize)
        return QStringLiteral("the flash file holds %1 bytes").arg(flash.size());
    if (flash.mid(kImageOffset, image.size()) != image)
        return QStringLiteral("the image at 0x20000 differs");
    if (flash.left(kImageOffset).count('\xFF') != kImageOffset)
        return QStringLiteral("flash below 0x20000 was written");
    const QByteArray after = flash.mid(kImageOffset + image.size());
    if (after.count('\xFF') != after.size())
        return QStringLiteral("flash after the image was written");
    return {};
}

QString report(const CliResult& result)
{
    return QStringLiteral("exit %1 after %2 s (output above)").arg(result.exitCode).arg(result.seconds);
}

// What the engine says of the link: the chip's own answer decides the USB
// rules, since the emulated port has no USB vendor id. Empty when it holds.
QString linkRulesBroken(const CliResult& result)
{
    const bool usb = emulator::linkUnderTest() == emulator::Link::UsbSerialJtag;
    const QString port = usb ? QStringLiteral("talks on its USB-Serial/JTAG port (port number 3 at 0x3fcdf07c)")
                             : QStringLiteral("talks on a UART (port number 0 at 0x3fcdf07c)");
    if (!result.output.contains(port))
        return QStringLiteral("the engine did not learn the chip's port: %1").arg(port);
    if (result.output.contains(QStringLiteral("no CHANGE_BAUDRATE")) != usb)
        return usb ? QStringLiteral("CHANGE_BAUDRATE sent over USB-Serial/JTAG") : QStringLiteral("no baud change over UART");
    return {};
}

// QtTest cuts long messages: the whole output goes to standard output, with
// the time the run took.
void printRun(const char* what, const CliResult& result)
{
    std::printf("TIME: %s: %.1f s\nvorka-flash-cli output:\n%s\n", what, result.seconds, qPrintable(result.output));
    std::fflush(stdout);
}

} // namespace

class EngineOnRomTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void flasherImageLandsByteExact_data();
    void flasherImageLandsByteExact();
    void loaderImageLandsByteExact_data();
    void loaderImageLandsByteExact();
    void loaderFaultRecovered_data();
    void loaderFaultRecovered();
    void flasherFaultRecovered_data();
    void flasherFaultRecovered();
    void flasherAfterRomFaultRecovered_data();
    void flasherAfterRomFaultRecovered();
    void lostReplyThenStepDownKeepsTheStreamInStep();
    void flippedBeginOffsetWritesNothingElsewhere();
    void endlessFaultsEndInAFatalError_data();
    void endlessFaultsEndInAFatalError();
    void endOfFlash_data();
    void endOfFlash();

private:
    QString writeImage(const QString& name, const QByteArray& image);
    void addImageRows();
    void imageLandsByteExact(Writer writer);
    void oneFaultRecovered(Writer writer);
    struct RelayRun {
        CliResult result;
        unsigned injected = 0;
        QString difference; // where the flash is not the image on erased flash
    };
    RelayRun runThroughRelay(const char* what, const std::vector<Fault>& faults, Writer writer);

    QString script_;
    QTemporaryDir dir_;
    QByteArray small_;
    int smallBlocks_ = 0;      // 0x1800-byte blocks, as the ROM loader takes them
    int smallStubBlocks_ = 0;  // 0x8000-byte blocks, as the RAM flasher takes them
};

QString EngineOnRomTest::writeImage(const QString& name, const QByteArray& image)
{
    return writeFileIn(dir_, name, image);
}

void EngineOnRomTest::initTestCase()
{
    script_ = *emulator::findScript();
    QVERIFY(dir_.isValid());
    small_ = randomImage(kSmallImage, 5);
    QVERIFY(!writeImage("small.bin", small_).isEmpty());
    const auto compressed = simclient::zlibCompress(
        std::span(reinterpret_cast<const std::uint8_t*>(small_.constData()), static_cast<std::size_t>(small_.size())));
    smallBlocks_ = static_cast<int>((compressed.size() + 0x17FF) / 0x1800);
    smallStubBlocks_ = static_cast<int>((compressed.size() + 0x7FFF) / 0x8000);
}

void EngineOnRomTest::addImageRows()
{
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("1 MiB random") << randomImage(1 << 20, 1);
    const QByteArray firmware = firmwareLikeImage(1 << 20);
    const double ratio = double(qCompress(firmware, 9).size()) / firmware.size();
    std::printf("The firmware-like image compresses to %.0f %%.\n", ratio * 100);
    QVERIFY2(ratio >= 0.35 && ratio <= 0.50, qPrintable(QString::number(ratio)));
    QTest::newRow("1 MiB firmware-like") << firmware;
}

void EngineOnRomTest::flasherImageLandsByteExact_data()
{
    addImageRows();
}

void EngineOnRomTest::flasherImageLandsByteExact()
{
    imageLandsByteExact(Writer::RamFlasher);
}

void EngineOnRomTest::loaderImageLandsByteExact_data()
{
    addImageRows();
}

void EngineOnRomTest::loaderImageLandsByteExact()
{
    imageLandsByteExact(Writer::Rom);
}

// No fault injected: a silent chip is a finding, reported with the
// emulator's state.
void EngineOnRomTest::imageLandsByteExact(Writer writer)
{
    QFETCH(QByteArray, image);
    const QString path = writeImage("image.bin", image);
    QVERIFY(!path.isEmpty());
    CliResult result;
    QString difference;
    emulator::runReportingSilence(script_, QTest::currentDataTag(), [&](emulator::Emulator& chip) {
        result = runCli(QString::fromStdString(chip.devicePath()), path, kBoundSeconds, writer);
        if (chipFellSilent(result))
            return emulator::Attempt::FellSilent;
        chip.stop();
        difference = flashDifference(chip.flashFile(), image);
        return emulator::Attempt::Finished;
    });
    printRun(QTest::currentDataTag(), result);
    QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
    QVERIFY2(result.output.contains("Hash of data verified."), qPrintable(report(result)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QString broken = linkRulesBroken(result);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

namespace {

// Columns of the one-fault tables; nth 0 is the middle data block, -1 the last.
void addFaultColumns()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("nth");
}

// Which one-fault rows a table takes: the faults on the commands the ROM
// answers before our flasher runs, the rest, or both.
enum class FaultRows { BeforeFlasher = 1, FromFlasherOn = 2, All = 3 };

void addOneFaultRows(FaultRows rows)
{
    addFaultColumns();
    const int reply = int(Fault::Kind::SwallowReply);
    const int corrupt = int(Fault::Kind::CorruptBlock);
    if (int(rows) & int(FaultRows::FromFlasherOn)) {
        QTest::newRow("reply to the first block lost") << reply << int(kDeflData) << 1;
        QTest::newRow("reply to a middle block lost") << reply << int(kDeflData) << 0;
        QTest::newRow("reply to the last block lost") << reply << int(kDeflData) << -1;
        QTest::newRow("first block corrupted") << corrupt << int(kDeflData) << 1;
        QTest::newRow("a middle block corrupted") << corrupt << int(kDeflData) << 0;
        QTest::newRow("last block corrupted") << corrupt << int(kDeflData) << -1;
        QTest::newRow("a block swallowed") << int(Fault::Kind::SwallowCommand) << int(kDeflData) << 0;
        QTest::newRow("reply to BEGIN lost") << reply << int(kDeflBegin) << 1;
        QTest::newRow("reply to the MD5 request lost") << reply << int(kMd5) << 1;
        QTest::newRow("reply to SPI_ATTACH lost") << reply << int(kSpiAttach) << 1;
    }
    if (int(rows) & int(FaultRows::BeforeFlasher)) {
        // The chip's own USB port has no line rate to change.
        if (emulator::linkUnderTest() == emulator::Link::Uart0)
            QTest::newRow("reply to CHANGE_BAUDRATE lost") << reply << int(kChangeBaud) << 1;
        QTest::newRow("reply to SYNC lost") << reply << int(kSync) << 1;
        QTest::newRow("reply to GET_SECURITY_INFO lost") << reply << int(kSecurityInfo) << 1;
    }
}

} // namespace

void EngineOnRomTest::loaderFaultRecovered_data()
{
    addOneFaultRows(FaultRows::All);
}

// Through the ROM's own loader.
void EngineOnRomTest::loaderFaultRecovered()
{
    oneFaultRecovered(Writer::Rom);
}

// Through the RAM flasher a lost acknowledgement costs one resend.
void EngineOnRomTest::flasherFaultRecovered_data()
{
    addOneFaultRows(FaultRows::FromFlasherOn);
}

void EngineOnRomTest::flasherFaultRecovered()
{
    oneFaultRecovered(Writer::RamFlasher);
}

// The same run with the fault on a command the ROM answers before the
// flasher is uploaded: the upload's ROM-loader blocks then follow an injected
// fault.
void EngineOnRomTest::flasherAfterRomFaultRecovered_data()
{
    addOneFaultRows(FaultRows::BeforeFlasher);
}

void EngineOnRomTest::flasherAfterRomFaultRecovered()
{
    oneFaultRecovered(Writer::RamFlasher);
}

// A 192 KB image through the relay with `faults`. A chip that fell silent
// before a fault was injected is reported with the emulator's state, under
// the case's name `what`.
EngineOnRomTest::RelayRun EngineOnRomTest::runThroughRelay(const char* what, const std::vector<Fault>& faults, Writer writer)
{
    RelayRun run;
    emulator::runReportingSilence(script_, what, [&](emulator::Emulator& chip) {
        relay::LineRelay line(chip.devicePath(), faults);
        run.result = runCli(QString::fromStdString(line.hostDevice()), dir_.filePath("small.bin"), kBoundSeconds, writer);
        line.stop();
        run.injected = line.injected();
        if (run.injected == 0 && chipFellSilent(run.result))
            return emulator::Attempt::FellSilent;
        chip.stop();
        run.difference = flashDifference(chip.flashFile(), small_);
        return emulator::Attempt::Finished;
    });
    printRun(what, run.result);
    return run;
}

void EngineOnRomTest::oneFaultRecovered(Writer writer)
{
    QFETCH(int, kind);
    QFETCH(int, opcode);
    QFETCH(int, nth);
    const int blocks = writer == Writer::Rom ? smallBlocks_ : smallStubBlocks_;
    const unsigned which = nth == 0 ? unsigned(blocks / 2 + 1) : nth < 0 ? unsigned(blocks) : unsigned(nth);
    const RelayRun run = runThroughRelay(QTest::currentDataTag(), {Fault{Fault::Kind(kind), std::uint8_t(opcode), which}}, writer);
    const CliResult& result = run.result;
    QVERIFY2(result.finished, qPrintable(report(result)));
    QVERIFY2(run.injected >= 1, qPrintable(report(result) + " - the fault never applied"));
    QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
    QVERIFY2(result.output.contains("Hash of data verified."), qPrintable(report(result)));
    QVERIFY2(run.difference.isEmpty(), qPrintable(run.difference));
    const QString broken = linkRulesBroken(result);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

// Through the RAM flasher: block 2 was cut whole while block 1 was out; the
// replies to block 1 and block 2 are lost (the second failure in four), the
// rate steps down, and the resend of block 2 arrives corrupted at the lower
// rate, refused unread. The flasher holds block 2 already: it goes again
// whole, and the stream stays in step with the flasher's.
void EngineOnRomTest::lostReplyThenStepDownKeepsTheStreamInStep()
{
    if (emulator::linkUnderTest() != emulator::Link::Uart0)
        QSKIP("The chip's own USB port has no line rate to step down.");
    // Data commands: block 0, block 1 (reply lost), block 1 again, block 2
    // (reply lost), block 2 again at the lower rate (corrupted), block 2 once more.
    const RelayRun run = runThroughRelay("lost reply, step-down, resend refused", {Fault{Fault::Kind::SwallowReply, kDeflData, 2},
                                             Fault{Fault::Kind::SwallowReply, kDeflData, 4},
                                             Fault{Fault::Kind::CorruptBlock, kDeflData, 5}},
        Writer::RamFlasher);
    const CliResult& result = run.result;
    QVERIFY2(result.finished, qPrintable(report(result)));
    QCOMPARE(run.injected, 3u);
    QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
    QCOMPARE(result.output.count(QStringLiteral("; stepping down to ")), 1);
    QVERIFY2(result.output.contains(QStringLiteral("Sending block 2 again (block 2 was refused")), qPrintable(report(result)));
    // Behind the flasher, a later block would fail to inflate and cost a new BEGIN.
    QVERIFY2(!result.output.contains(QStringLiteral("Inflate error")), qPrintable(report(result)));
    QVERIFY2(!result.output.contains(QStringLiteral("Recovering")), qPrintable(report(result)));
    QVERIFY2(result.output.contains("Hash of data verified."), qPrintable(report(result)));
    QVERIFY2(run.difference.isEmpty(), qPrintable(run.difference));
}

// BEGIN's offset 0x20000 with bit 17 flipped on the line reads 0x00000: the
// ROM would erase and write over the bootloader. Our flasher's CRC refuses
// it unread; the engine sends it again, and nothing outside the image's
// sectors changes on a flash filled with a pattern first.
void EngineOnRomTest::flippedBeginOffsetWritesNothingElsewhere()
{
    QByteArray pattern(kFlashSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    const QString patternPath = writeImage("pattern.bin", pattern);
    QVERIFY(!patternPath.isEmpty());
    constexpr std::size_t kOffsetBit17 = (8 + 12 + 2) * 8 + 1; // packet byte 22: BEGIN's offset, bits 16..23
    emulator::Emulator chip(script_, patternPath);
    relay::LineRelay line(chip.devicePath(), {Fault{Fault::Kind::FlipBit, kDeflBegin, 1, kOffsetBit17}});
    const CliResult result = runCli(QString::fromStdString(line.hostDevice()), dir_.filePath("small.bin"), kBoundSeconds,
                                    Writer::RamFlasher);
    line.stop();
    chip.stop();
    printRun("flipped BEGIN offset", result);
    QCOMPARE(line.injected(), 1u);
    QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
    QVERIFY2(result.output.contains("Hash of data verified."), qPrintable(report(result)));
    const QByteArray flash = chip.flashFile();
    QCOMPARE(flash.size(), qsizetype(kFlashSize));
    QVERIFY(flash.mid(kImageOffset, small_.size()) == small_);
    const qsizetype sectorsEnd = (kImageOffset + small_.size() + 0xFFF) / 0x1000 * 0x1000;
    QVERIFY2(flash.left(kImageOffset) == pattern.left(kImageOffset), "flash below the image changed");
    QVERIFY2(flash.mid(sectorsEnd) == pattern.mid(sectorsEnd), "flash after the image's sectors changed");
}

void EngineOnRomTest::endlessFaultsEndInAFatalError_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("opcode");
    QTest::newRow("every block corrupted") << int(Fault::Kind::CorruptBlock) << int(kDeflData);
    QTest::newRow("every block's reply lost") << int(Fault::Kind::SwallowReply) << int(kDeflData);
    QTest::newRow("every BEGIN's reply lost") << int(Fault::Kind::SwallowReply) << int(kDeflBegin);
    QTest::newRow("every SYNC reply lost") << int(Fault::Kind::SwallowReply) << int(kSync);
}

void EngineOnRomTest::endlessFaultsEndInAFatalError()
{
    QFETCH(int, kind);
    QFETCH(int, opcode);
    emulator::Emulator chip(script_);
    relay::LineRelay line(chip.devicePath(), {Fault{Fault::Kind(kind), std::uint8_t(opcode), Fault::kEvery}});
    const CliResult result = runCli(QString::fromStdString(line.hostDevice()), dir_.filePath("small.bin"), kBoundSeconds);
    printRun(QTest::currentDataTag(), result);
    QVERIFY2(result.finished, qPrintable(report(result)));
    QVERIFY2(result.exitCode == 2, qPrintable(report(result)));
    QVERIFY2(result.output.contains("A fatal error occurred"), qPrintable(report(result)));
    QVERIFY2(!result.output.contains("Hash of data verified"), qPrintable(report(result)));
}

void EngineOnRomTest::endOfFlash_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("ending");
    QTest::newRow("hard reset") << QStringLiteral("hard-reset") << QStringLiteral("Hard resetting via RTS pin...");
    QTest::newRow("no reset") << QStringLiteral("no-reset") << QStringLiteral("Staying in bootloader.");
}

// The pseudo-terminal carries no RTS, so no reset reaches the chip: on the
// chip's USB port the user is told to reset the board, and the chip is
// still in its flasher afterwards, answering, its watchdogs held off (no new
// banner while it waits). On a board the port's RTS resets it.
void EngineOnRomTest::endOfFlash()
{
    QFETCH(QString, after);
    QFETCH(QString, ending);
    const bool usb = emulator::linkUnderTest() == emulator::Link::UsbSerialJtag;
    emulator::Emulator chip(script_);
    const CliResult result = runCli(QString::fromStdString(chip.devicePath()), dir_.filePath("small.bin"), kBoundSeconds,
                                    Writer::RamFlasher, kImageOffset, after);
    printRun(QTest::currentDataTag(), result);
    QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
    QVERIFY2(result.output.contains(ending), qPrintable(report(result)));
    const bool toldToReset = result.output.contains(QStringLiteral("reset the board (unplug it and plug it in again)"));
    QCOMPARE(toldToReset, usb && after == QStringLiteral("hard-reset"));

    simclient::RomClient host(chip.devicePath());
    // Over UART the flasher stays at the rate the run raised it to.
    QVERIFY(host.setBaud(usb ? simclient::RomClient::kBootBaud : 460800));
    const std::string meanwhile = host.readUntil("ESP-ROM:", std::chrono::milliseconds(1500));
    QVERIFY2(meanwhile.find("ESP-ROM:") == std::string::npos, meanwhile.c_str());
    const auto answer = host.sync(std::chrono::milliseconds(2000));
    QVERIFY2(answer && answer->wellFormed(), "the chip did not answer SYNC after the flash");
    chip.stop();
    QVERIFY(flashDifference(chip.flashFile(), small_).isEmpty());
}

EMULATOR_TEST_MAIN(EngineOnRomTest)
#include "tst_engine_on_rom.moc"
