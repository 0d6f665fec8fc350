// Boards with security eFuses, through vorka-flash-cli as a user runs it, on
// the simulated chip (with its line and flash timing) and with `-emulator`
// on the emulated one running the real ROM, both given the same eFuse file.
// A relay on the line records which commands the engine sent. Each row
// prints the CLI's output and how long it took ("TIME:").

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "cli_run.h"
#include "emulator.h"
#include "emulator_test_main.h"
#include "esp32c3sim/rom/security_fuses.h"
#include "esp32c3sim/simulator.h"
#include "line_relay.h"
#include "running_sim.h"

using namespace romtest;

namespace {

// Loader protocol opcodes, compared with the relay's record of what the engine sent.
constexpr std::uint8_t kFlashBegin = 0x02;
constexpr std::uint8_t kMemBegin = 0x05;
constexpr std::uint8_t kWriteReg = 0x09;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kSpiSetParams = 0x0B;
constexpr std::uint8_t kDeflBegin = 0x10;
constexpr std::uint8_t kDeflData = 0x11;
constexpr std::uint8_t kMd5 = 0x13;
constexpr int kImageSize = 32 * 1024; // 32 ROM blocks: the ROM loader writes plain 1 KB blocks here
constexpr int kBoundSeconds = 300;
constexpr char kFlashFill = '\x5A'; // what the flash holds before: an erase would show

// These enums pass through the test table as int columns, and boardWithFuses casts them back.
enum class Target { Simulator, Emulator };
enum class ImageKind { PlainApp, Encrypted };
enum class FlashAfter { ImageByteExact, CiphertextEveryBlock, Untouched };

// A plain application image as the ROM boots it: header, one segment, the
// checksum line; no signature block.
QByteArray plainAppImage()
{
    // The random bytes go in first and the headers are laid over them, so the segment's content
    // stays random. The fixed seed gives the same image on each run.
    QByteArray image = randomImage(kImageSize, 27);
    // What is left for the segment's data after the 24-byte header, the 8-byte segment header and
    // the last 16 bytes: 32768 - 24 - 8 - 16 = 32720.
    const std::uint32_t segment = kImageSize - 24 - 8 - 16;
    // Bytes 4 to 7 are the entry address, low byte first: 0x42000020. The 10 bytes not listed are
    // zero, as the language fills the rest of the array.
    const char header[24] = {'\xE9', 1, 2, 0x20, 0x20, 0, 0, 0x42, '\xEE', 0, 0, 0, 5, 0};
    image.replace(0, 24, QByteArray(header, 24));
    // The segment's load address, 0x3C000020, low byte first.
    const char load[4] = {0x20, 0, 0, 0x3C};
    image.replace(24, 4, QByteArray(load, 4));
    // The segment length follows its load address, low byte first: 32720 is 0x7FD0, stored as D0
    // 7F 00 00.
    for (int i = 0; i < 4; ++i)
        image[28 + i] = static_cast<char>((segment >> (8 * i)) & 0xFF);
    return image;
}

// Packs opcodes into a QByteArray, a type that a test data column takes as it is. The check in
// boardWithFuses turns each char back into an unsigned byte.
QByteArray opcodeList(std::initializer_list<std::uint8_t> ops)
{
    QByteArray list;
    for (const std::uint8_t op : ops)
        list.append(static_cast<char>(op));
    return list;
}

// The relay's record of what the host sent, as text for messages.
QString opcodes(const std::vector<std::uint8_t>& sent)
{
    QStringList list;
    for (const std::uint8_t op : sent)
        list << QStringLiteral("%1").arg(op, 2, 16, QLatin1Char('0'));
    return list.join(' ');
}

} // namespace

// Runs one table of boards against one target, fixed at construction, so the simulator and the
// emulator have to meet the same expectations.
class SecurityFusesTest : public QObject {
    Q_OBJECT

public:
    explicit SecurityFusesTest(Target target)
        : target_(target)
    {
    }

private slots:
    void initTestCase();
    void boardWithFuses_data();
    void boardWithFuses();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);

    Target target_;
    QTemporaryDir dir_;
    // Path of the flash content that each row's chip starts from, written once in initTestCase.
    QString filledFlash_;
};

QString SecurityFusesTest::writeFile(const QString& name, const QByteArray& bytes)
{
    return writeFileIn(dir_, name, bytes);
}

// Runs before the rows; if a check fails here, Qt Test skips them, so they can rely on
// filledFlash_ being there.
void SecurityFusesTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    filledFlash_ = writeFile("filled.bin", QByteArray(kFlashSize, kFlashFill));
    QVERIFY(!filledFlash_.isEmpty());
}

// Each row gives the fuses, the writer asked for, the kind of image, and then what must hold
// afterwards: exit, flash content, log texts and opcodes that must not appear on the line.
void SecurityFusesTest::boardWithFuses_data()
{
    QTest::addColumn<bool>("secureDownload");
    QTest::addColumn<int>("cryptCount");
    QTest::addColumn<bool>("manualEncryptOff");
    QTest::addColumn<bool>("secureBoot");
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("imageKind");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("flashAfter");
    QTest::addColumn<QStringList>("logSays");
    QTest::addColumn<QStringList>("logNeverSays");
    QTest::addColumn<QByteArray>("neverSent");

    const auto rom = static_cast<int>(Writer::Rom);
    const auto ramFlasher = static_cast<int>(Writer::RamFlasher);
    const auto app = static_cast<int>(ImageKind::PlainApp);
    const auto encrypted = static_cast<int>(ImageKind::Encrypted);
    const auto exact = static_cast<int>(FlashAfter::ImageByteExact);
    // With register access, RAM loading, compressed writes and the MD5 command all ruled out, a
    // run that still succeeds has to use plain flash writes and do without a readback check.
    const QByteArray sdmRefuses = opcodeList({kReadReg, kWriteReg, kMemBegin, kDeflBegin, kDeflData, kMd5});
    const QStringList sdmSays{"Security: Secure Download Mode", "MAC: cannot be read in Secure Download Mode",
                              "cannot verify the image in Secure Download Mode"};
    // Without the final full stop this matches any form of the message: these runs must not claim
    // a verification.
    const QStringList unverified{"Hash of data verified"};

    QTest::newRow("Secure Download Mode, --no-stub") << true << 0 << false << false << rom << app << true << exact << sdmSays
                                                     << unverified << sdmRefuses;
    // Asks for the RAM flasher, yet MEM_BEGIN is among the forbidden opcodes: the engine has to
    // fall back to the ROM loader without first trying an upload.
    QTest::newRow("Secure Download Mode, default writer")
        << true << 0 << false << false << ramFlasher << app << true << exact << sdmSays << unverified << sdmRefuses;
    // A count of 1 is odd, which turns flash encryption on. The plain image must then reach the
    // flash as ciphertext, so it cannot be compared byte for byte.
    QTest::newRow("flash encryption, plain app image")
        << false << 1 << false << false << ramFlasher << app << true << static_cast<int>(FlashAfter::CiphertextEveryBlock)
        << QStringList{"Security: flash encryption (development)", "the chip encrypts it", "Written encrypted"} << unverified
        << opcodeList({kMemBegin});
    // The image is random bytes without an application header. It must land unchanged, since
    // encrypting it a second time would make it useless to the chip.
    QTest::newRow("flash encryption, image encrypted already")
        << false << 1 << false << false << ramFlasher << encrypted << true << exact
        << QStringList{"taken as already encrypted", "Hash of data verified."} << QStringList{"Written encrypted"} << QByteArray();
    // The refusal has to come before either flash BEGIN command, because those erase. The whole
    // flash must still hold its fill afterwards.
    QTest::newRow("flash encryption, manual encryption burnt off")
        << false << 1 << true << false << ramFlasher << app << false << static_cast<int>(FlashAfter::Untouched)
        << QStringList{"refuses to encrypt", "Nothing was written", "encrypted with this chip's flash key"} << QStringList{}
        << opcodeList({kFlashBegin, kDeflBegin, kMemBegin});
    // The missing signature is only reported, and the write goes ahead. MEM_BEGIN must not be
    // sent, so the engine has to know beforehand that RAM code cannot start, not learn it from a
    // failed stub.
    QTest::newRow("Secure Boot, unsigned image")
        << false << 0 << false << true << ramFlasher << app << true << exact
        << QStringList{"Security: Secure Boot", "cannot start RAM code", "no signature block", "Hash of data verified."}
        << QStringList{"Stub did not start"} << opcodeList({kMemBegin});
}

// Builds the board from the row's fuses, lets the CLI write through the relay, stops the line, and
// then judges the exit code, the log, the opcodes and the flash.
void SecurityFusesTest::boardWithFuses()
{
    QFETCH(bool, secureDownload);
    QFETCH(int, cryptCount);
    QFETCH(bool, manualEncryptOff);
    QFETCH(bool, secureBoot);
    QFETCH(int, writer);
    QFETCH(int, imageKind);
    QFETCH(bool, succeeds);
    QFETCH(int, flashAfter);
    QFETCH(QStringList, logSays);
    QFETCH(QStringList, logNeverSays);
    QFETCH(QByteArray, neverSent);

    esp32c3sim::SecurityFuses fuses;
    fuses.secureDownload = secureDownload;
    fuses.cryptCount = static_cast<std::uint8_t>(cryptCount);
    fuses.manualEncryptDisabled = manualEncryptOff;
    fuses.secureBoot = secureBoot;
    const QByteArray image = imageKind == static_cast<int>(ImageKind::PlainApp) ? plainAppImage() : randomImage(kImageSize, 28);
    const QString imagePath = writeFile(QStringLiteral("image.bin"), image);
    // The same fuses in the two forms the targets take: the emulator reads this file, the
    // simulator gets the struct in its fault plan.
    const std::vector<std::uint8_t> efuse = esp32c3sim::efuseFileBytes(fuses);
    const QString efusePath = writeFile(QStringLiteral("efuse.bin"), QByteArray(reinterpret_cast<const char*>(efuse.data()), static_cast<qsizetype>(efuse.size())));
    QVERIFY(!imagePath.isEmpty() && !efusePath.isEmpty());

    // Once, with no rerun: a silence here is a finding.
    std::unique_ptr<simtest::RunningSim> sim;
    // Just one of the two pointers is set, and the code below tests them to know which target is
    // running.
    std::unique_ptr<emulator::Emulator> emulated;
    if (target_ == Target::Simulator)
    {
        esp32c3sim::FaultPlan faults;
        faults.security = fuses;
        // With the line's and the flash's timing, on a flash made from a file.
        sim = std::make_unique<simtest::RunningSim>(faults, true, std::chrono::milliseconds(0), false, filledFlash_);
    }
    else
        emulated = std::make_unique<emulator::Emulator>(*emulator::findScript(), filledFlash_, efusePath);
    // The CLI opens the relay's device and not the chip's, so its commands pass through the
    // recorder.
    relay::LineRelay line(sim ? sim->devicePath() : emulated->devicePath(), {});
    const CliResult result = runCli(QString::fromStdString(line.hostDevice()), imagePath, kBoundSeconds, static_cast<Writer>(writer));
    const std::vector<std::uint8_t> sent = line.commandsSeen();
    // The relay stops before the chip whose device it uses, and the emulator stops before its
    // flash file is read.
    line.stop();
    if (emulated)
        emulated->stop();
    const QByteArray flash = sim ? sim->flashFile() : emulated->flashFile();
    // Printed ahead of the checks, so a failing row still shows what the CLI said.
    std::printf("TIME: %s: %.1f s\nvorka-flash-cli output:\n%s\n", QTest::currentDataTag(), result.seconds, qPrintable(result.output));
    std::fflush(stdout);

    QVERIFY2(result.finished, "the CLI did not end");
    // Compared as a truth value: any nonzero exit code counts as the expected failure.
    QCOMPARE(result.exitCode == 0, succeeds);
    for (const QString& text : logSays)
        QVERIFY2(result.output.contains(text), qPrintable(text));
    for (const QString& text : logNeverSays)
        QVERIFY2(!result.output.contains(text), qPrintable(text));
    for (const char op : neverSent)
        QVERIFY2(std::find(sent.begin(), sent.end(), static_cast<std::uint8_t>(op)) == sent.end(), qPrintable(opcodes(sent)));
    // The flash's size is set before the first write: in Secure Download
    // Mode the ROM takes it for 2 MB until then.
    const auto firstBegin = std::find(sent.begin(), sent.end(), kFlashBegin);
    // A run without FLASH_BEGIN has nothing to check. Otherwise the search covers only the
    // commands before it and returns firstBegin when SPI_SET_PARAMS is not among them.
    if (firstBegin != sent.end())
        QVERIFY2(std::find(sent.begin(), firstBegin, kSpiSetParams) != firstBegin, qPrintable(opcodes(sent)));

    // Checked first because mid() quietly returns fewer bytes when the flash is too short.
    QCOMPARE(flash.size(), kFlashSize);
    const QByteArray written = flash.mid(kImageOffset, image.size());
    switch (static_cast<FlashAfter>(flashAfter)) {
    case FlashAfter::ImageByteExact: QVERIFY(written == image); break;
    // Compares the whole flash and not just the image's range, so an erase or a stray write
    // anywhere shows.
    case FlashAfter::Untouched: QVERIFY(flash == QByteArray(kFlashSize, kFlashFill)); break;
    case FlashAfter::CiphertextEveryBlock:
        // Goes through all 1024 blocks of 32 bytes. A block equal to the image was stored in
        // plain, one of 0xFF was erased but not written, and one of the old fill was not touched.
        for (qsizetype at = 0; at < image.size(); at += 32) {
            const QByteArray block = written.mid(at, 32);
            QVERIFY2(block != image.mid(at, 32) && block != QByteArray(32, '\xFF') && block != QByteArray(32, kFlashFill),
                qPrintable(QStringLiteral("the 32 bytes at +0x%1 are not ciphertext").arg(at, 0, 16)));
        }
        break;
    }
}

// The callback builds the test object once the target has been chosen.
int main(int argc, char* argv[])
{
    return emulator::simulatorOrEmulatorMain(argc, argv, [](bool onEmulator) {
        return std::make_unique<SecurityFusesTest>(onEmulator ? Target::Emulator : Target::Simulator);
    });
}

#include "tst_security_fuses.moc"
