#include "engine_fixture.h"
#include "write/zlib_stream.h"

#include <QRegularExpression>
#include <QTest>

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

enum class Fault { None, Silent, WrongChip, BootNoise, CorruptSyncReply, CorruptBlockReply, DropLine, BadMd5, SlowReplies, RefuseBaud };

esp32c3sim::FaultPlan planFor(Fault fault)
{
    esp32c3sim::FaultPlan plan;
    switch (fault) {
    case Fault::None: break;
    case Fault::Silent: plan.silent = true; break;
    case Fault::WrongChip: plan.wrongChip = true; break;
    case Fault::BootNoise: plan.bootNoise = true; break;
    case Fault::CorruptSyncReply: plan.corruptReply = 1; break;
    // Well past connect and set-up: the reply to a data block.
    case Fault::CorruptBlockReply: plan.corruptReply = 40; break;
    case Fault::DropLine: plan.dropAfterFlashBytes = 100000; break;
    case Fault::BadMd5: plan.badMd5 = true; break;
    case Fault::SlowReplies: plan.replyDelay = 30ms; break;
    case Fault::RefuseBaud: plan.refuseBaudChange = true; break;
    }
    return plan;
}

} // namespace

class TestEngineFaults : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void everyFaultEndsOnce_data();
    void everyFaultEndsOnce();
    void recoveryIsReportedInVerboseMode();
    void lostReplyAnywhereStillLands_data();
    void lostReplyAnywhereStillLands();
    void finalErrorNamesTheFirstProblem();
    void headerPatchedOnlyAtZero_data();
    void headerPatchedOnlyAtZero();
};

void TestEngineFaults::everyFaultEndsOnce_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("text"); // in the fatal message
    QTest::newRow("silent") << int(Fault::Silent) << int(Ending::Fatal)
                            << QStringLiteral("Failed to connect to ESP32-C3: No serial data received.\nFor troubleshooting steps visit:");
    QTest::newRow("wrong chip") << int(Fault::WrongChip) << int(Ending::Fatal)
                                << QStringLiteral("This chip is ESP32-S3, not ESP32-C3. Wrong --chip argument?");
    QTest::newRow("boot noise") << int(Fault::BootNoise) << int(Ending::Normal) << QString();
    QTest::newRow("corrupt sync reply") << int(Fault::CorruptSyncReply) << int(Ending::Normal) << QString();
    QTest::newRow("corrupt block reply") << int(Fault::CorruptBlockReply) << int(Ending::Normal) << QString();
    QTest::newRow("dropped line") << int(Fault::DropLine) << int(Ending::Fatal) << QStringLiteral("the device was disconnected or the line went down");
    QTest::newRow("bad md5") << int(Fault::BadMd5) << int(Ending::Fatal)
                             << QStringLiteral("MD5 of file does not match data in flash!\nFile  md5: ");
    QTest::newRow("slow replies") << int(Fault::SlowReplies) << int(Ending::Normal) << QString();
    QTest::newRow("refused baud") << int(Fault::RefuseBaud) << int(Ending::Fatal)
                                  << QStringLiteral("Failed to change baud rate to 1500000 (result was 0106");
}

void TestEngineFaults::everyFaultEndsOnce()
{
    QFETCH(int, fault);
    QFETCH(int, ending);
    QFETCH(QString, text);
    SimChip chip(planFor(static_cast<Fault>(fault)));
    const QByteArray image = randomBytes(256 * 1024, static_cast<quint32>(fault));
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;

    const Ending result = runEngine(romLine(chip.port(), path), captured);

    QVERIFY2(result.kind == ending, qPrintable(result.message + captured.out()));
    if (ending == Ending::Normal) {
        QVERIFY(landedAt(chip.flash(), image, 0x20000));
        QVERIFY(captured.out().contains(QStringLiteral("Hash of data verified.")));
    } else {
        QVERIFY2(result.message.contains(text), qPrintable(result.message));
        // The callers print "A fatal error occurred"; the engine never does.
        QVERIFY(!captured.out().contains(QStringLiteral("fatal")) && !captured.err().contains(QStringLiteral("fatal")));
    }
    if (static_cast<Fault>(fault) == Fault::BadMd5)
        QVERIFY(result.message.contains(QStringLiteral("\nFlash md5: ")));
}

void TestEngineFaults::recoveryIsReportedInVerboseMode()
{
    SimChip chip(planFor(Fault::CorruptBlockReply));
    const QByteArray image = randomBytes(256 * 1024, 99);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;

    const Ending result = runEngine(writingEverything(romLine(chip.port(), path)), captured, engine::Verbosity::Verbose);

    QCOMPARE(result.kind, Ending::Normal);
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    const QString out = captured.out();
    QVERIFY2(out.contains(QStringLiteral("Recovering: no reply to block ")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("Connect attempt 1 of 7")));
    QVERIFY(out.contains(QStringLiteral("Host and chip now at 1500000 baud.")));
    QVERIFY(out.contains(QStringLiteral("blocks of 0x1800 bytes")));
}

// Commands in order: SYNC 1, GET_SECURITY_INFO 2, five eFuse reads 3-7, the
// read of the ROM's port number 8, CHANGE_BAUDRATE 9, three reads that check
// the new rate 10-12, SPI_ATTACH 13, SPI_SET_PARAMS 14, FLASH_DEFL_BEGIN 15,
// blocks from 16, then SPI_FLASH_MD5.
void TestEngineFaults::lostReplyAnywhereStillLands_data()
{
    QTest::addColumn<int>("command"); // 0: the MD5 check
    QTest::addColumn<QString>("verboseNote");
    QTest::newRow("sync") << 1 << QStringLiteral("SYNC try 1 got no reply.");
    QTest::newRow("security info") << 2 << QStringLiteral("GET_SECURITY_INFO got no reply; identifying the chip by its magic register instead.");
    QTest::newRow("eFuse read") << 4 << QStringLiteral("No reply to the request to read register 0x60008848");
    // Asked again; the answer, not the vendor id, then sets the rules.
    QTest::newRow("port number") << 8 << QStringLiteral("No reply to READ_REG of the ROM's port number");
    QTest::newRow("baud change") << 9 << QStringLiteral("No reply to CHANGE_BAUDRATE");
    QTest::newRow("rate check") << 11 << QStringLiteral("Check 2 at 1500000 baud: no reply.");
    QTest::newRow("spi attach") << 13 << QStringLiteral("No reply to the request to attach SPI flash");
    QTest::newRow("flash begin") << 15 << QStringLiteral("No reply to FLASH_DEFL_BEGIN, yet the chip answered SYNC");
    QTest::newRow("first block") << 16 << QStringLiteral("Recovering: no reply to block 0");
    QTest::newRow("later block") << 34 << QStringLiteral("Recovering: no reply to block 18");
    QTest::newRow("md5") << 0 << QStringLiteral("No reply to the request to compute MD5");
}

void TestEngineFaults::lostReplyAnywhereStillLands()
{
    QFETCH(int, command);
    QFETCH(QString, verboseNote);
    const QByteArray image = randomBytes(256 * 1024, 31);
    const auto blocks = static_cast<int>((engine::compressLevel9(image).size() + 0x17FF) / 0x1800);
    esp32c3sim::FaultPlan plan;
    plan.lostReply = command != 0 ? command : 16 + blocks;
    SimChip chip(plan);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;

    const Ending result = runEngine(writingEverything(romLine(chip.port(), path)), captured, engine::Verbosity::Verbose);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + captured.out()));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    QVERIFY2(captured.out().contains(verboseNote), qPrintable(captured.out()));
}

void TestEngineFaults::finalErrorNamesTheFirstProblem()
{
    esp32c3sim::FaultPlan plan;
    plan.lostReply = 13; // SPI_ATTACH
    plan.badMd5 = true;
    SimChip chip(plan);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(64 * 1024, 8));
    Captured captured;

    const Ending result = runEngine(romLine(chip.port(), path), captured);

    QCOMPARE(result.kind, Ending::Fatal);
    QVERIFY2(result.message.startsWith(QStringLiteral("MD5 of file does not match data in flash!")), qPrintable(result.message));
    QVERIFY2(result.message.endsWith(QStringLiteral("\nFirst problem: no reply to the request to attach SPI flash.")),
        qPrintable(result.message));
}

void TestEngineFaults::headerPatchedOnlyAtZero_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("patched");
    QTest::newRow("bootloader offset") << QStringLiteral("0x0") << true;
    QTest::newRow("application offset") << QStringLiteral("0x20000") << false;
}

void TestEngineFaults::headerPatchedOnlyAtZero()
{
    QFETCH(QString, address);
    QFETCH(bool, patched);
    SimChip chip;
    QByteArray image = randomBytes(8192, 5);
    image[0] = '\xE9';
    image[2] = 0;    // qio
    image[3] = 0x10; // 2MB, 40m
    image[23] = 0;
    const QString path = chip.writeFile(QStringLiteral("boot.bin"), image);
    Captured captured;

    const Ending result = runEngine(profileLine(chip.port(), path, address), captured);

    QCOMPARE(result.kind, Ending::Normal);
    QByteArray expected = image;
    if (patched) {
        expected[2] = 2;             // dio
        expected[3] = char(0x2F);    // 4MB, 80m
    }
    QVERIFY(landedAt(chip.flash(), expected, address.toUInt(nullptr, 16)));
}

QTEST_GUILESS_MAIN(TestEngineFaults)
#include "tst_engine_faults.moc"
