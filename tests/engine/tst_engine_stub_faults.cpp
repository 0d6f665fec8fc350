#include "engine_fixture.h"
#include "stub_image.h"
#include "write/zlib_stream.h"

#include <QRegularExpression>
#include <QTest>

using namespace enginetest;

namespace {

constexpr std::uint64_t kMemBlock = 0x1800;
constexpr std::uint64_t kStubBlock = 0x8000;
constexpr std::uint8_t kDeflData = 0x11;

std::uint64_t memBlocks(const stub::Segment& segment)
{
    return (segment.bytes.size() + kMemBlock - 1) / kMemBlock;
}

// The simulated chip counts commands over the whole run: SYNC 1,
// GET_SECURITY_INFO 2, five eFuse reads, the ROM's port number 8,
// CHANGE_BAUDRATE 9, three reads that check the new rate, then the flasher's
// upload; the number of its MEM_END.
std::uint64_t memEndCommand()
{
    const stub::Image& image = stub::flasherImage();
    std::uint64_t command = 12 + 1 + memBlocks(image.text);
    if (!image.data.bytes.empty())
        command += 1 + memBlocks(image.data);
    return command + 1;
}

// A whole write of `image` at 0x20000 through the flasher, every byte sent.
struct FaultRun {
    Ending result;
    QString out;
    QByteArray flash;
};

FaultRun writeThrough(const esp32c3sim::FaultPlan& plan, const QByteArray& image)
{
    SimChip chip(plan);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;
    const Ending result = runEngine(writingEverything(profileLine(chip.port(), path)), captured, engine::Verbosity::Verbose);
    return {result, captured.out(), chip.flash()};
}

} // namespace

class TestEngineStubFaults : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void landsDespiteTheFault_data();
    void landsDespiteTheFault();
    void silentFlasherEndsInOneClearError();
    void refusedRequestIsSentAgain_data();
    void refusedRequestIsSentAgain();
    void flashInABadStateEndsInOneClearError_data();
    void flashInABadStateEndsInOneClearError();
    void slowestFlashLandsWithoutAResend();
    void replyLateByTheFlashMaximumIsWaitedFor_data();
    void replyLateByTheFlashMaximumIsWaitedFor();
    void lostReplyThenStepDownKeepsTheStreamInStep();
};

// After MEM_END: SPI_ATTACH +1, SPI_SET_PARAMS +2, FLASH_DEFL_BEGIN +3,
// blocks from +4, FLASH_DEFL_END, SPI_FLASH_MD5.
void TestEngineStubFaults::landsDespiteTheFault_data()
{
    const QByteArray image = randomBytes(256 * 1024, 77);
    const auto blocks = static_cast<std::int64_t>((engine::compressLevel9(image).size() + kStubBlock - 1) / kStubBlock);
    const auto end = static_cast<std::int64_t>(memEndCommand());
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<std::int64_t>("lostReply");
    QTest::addColumn<std::int64_t>("failingBlock");
    QTest::addColumn<QString>("note");
    QTest::newRow("lost MEM_DATA reply") << image << end - 1 << std::int64_t(0)
                                         << QStringLiteral("Stub did not start (no reply to MEM_DATA block 0); uploading it again.");
    QTest::newRow("lost MEM_END reply") << image << end << std::int64_t(0) << QStringLiteral("Stub running...");
    QTest::newRow("lost SPI_ATTACH reply") << image << end + 1 << std::int64_t(0)
                                           << QStringLiteral("No reply to the request to attach SPI flash (try 1 of 3).");
    QTest::newRow("lost BEGIN reply") << image << end + 3 << std::int64_t(0)
                                      << QStringLiteral("Recovering: no reply to FLASH_DEFL_BEGIN");
    QTest::newRow("lost ack, first block") << image << end + 4 << std::int64_t(0) << QStringLiteral("Sending block 0 again (no reply to block 0)");
    QTest::newRow("lost ack, middle block") << image << end + 4 + blocks / 2 << std::int64_t(0)
                                            << QStringLiteral("Sending block %1 again (no reply to block %1)").arg(blocks / 2);
    QTest::newRow("lost ack, last block") << image << end + 3 + blocks << std::int64_t(0)
                                          << QStringLiteral("Sending block %1 again (no reply to block %1)").arg(blocks - 1);
    QTest::newRow("lost END reply") << image << end + 4 + blocks << std::int64_t(0)
                                    << QStringLiteral("No reply to FLASH_DEFL_END; the MD5 check will tell.");
    QTest::newRow("lost MD5 reply") << image << end + 5 + blocks << std::int64_t(0)
                                    << QStringLiteral("No reply to the request to compute MD5 of flash region (try 1 of 3).");
    QTest::newRow("program fails in block 3") << image << std::int64_t(0) << std::int64_t(3)
                                              << QStringLiteral("Recovering: block 3 was refused (result was 01D1");
}

void TestEngineStubFaults::landsDespiteTheFault()
{
    QFETCH(QByteArray, image);
    QFETCH(std::int64_t, lostReply);
    QFETCH(std::int64_t, failingBlock);
    QFETCH(QString, note);
    esp32c3sim::FaultPlan plan;
    if (lostReply > 0)
        plan.lostReply = static_cast<std::uint64_t>(lostReply);
    if (failingBlock > 0)
        plan.programFailBlock = static_cast<std::uint64_t>(failingBlock);

    const FaultRun run = writeThrough(plan, image);

    QVERIFY2(run.result.kind == Ending::Normal, qPrintable(run.result.message + run.out));
    QVERIFY(landedAt(run.flash, image, 0x20000));
    QVERIFY2(run.out.contains(note), qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("Hash of data verified.")));
}

// The flasher went up and never spoke: only a reset brings the ROM back, and
// a pseudo-terminal has no reset lines.
void TestEngineStubFaults::silentFlasherEndsInOneClearError()
{
    esp32c3sim::FaultPlan plan;
    plan.stubSilent = true;
    SimChip chip(plan);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(64 * 1024, 2));
    Captured captured;

    const Ending result = runEngine(profileLine(chip.port(), path), captured);

    QCOMPARE(result.kind, Ending::Fatal);
    QVERIFY2(result.message.startsWith(QStringLiteral("The stub did not start, and the chip could not be brought back to its ROM loader:\n"
                                                      "Failed to connect to ESP32-C3")),
        qPrintable(result.message));
    QVERIFY(captured.out().contains(
        QStringLiteral("Stub did not start (no greeting and no answer to SYNC after MEM_END); resetting the chip to finish "
                      "through its ROM loader.")));
}

// A request the flasher refuses unread (its CRC failed, or bytes were lost
// to a receive overflow) is sent again as it was; the protected flash is
// unlocked by the flasher and written.
void TestEngineStubFaults::refusedRequestIsSentAgain_data()
{
    QTest::addColumn<std::int64_t>("overflowAt");
    QTest::addColumn<bool>("protectedFlash");
    QTest::addColumn<QString>("note");
    // The flasher's commands: SPI_ATTACH 1, SPI_SET_PARAMS 2, BEGIN 3, blocks from 4.
    QTest::newRow("overflow during BEGIN") << std::int64_t(3) << false
                                           << QStringLiteral("FLASH_DEFL_BEGIN was refused unread (result was 01CE");
    QTest::newRow("overflow during a block") << std::int64_t(5) << false
                                             << QStringLiteral("Sending block 1 again (block 1 was refused (result was 01CE");
    QTest::newRow("flash protected by the application") << std::int64_t(0) << true << QStringLiteral("Hash of data verified.");
}

void TestEngineStubFaults::refusedRequestIsSentAgain()
{
    QFETCH(std::int64_t, overflowAt);
    QFETCH(bool, protectedFlash);
    QFETCH(QString, note);
    esp32c3sim::FaultPlan plan;
    if (overflowAt > 0)
        plan.receiveOverflowAt = static_cast<std::uint64_t>(overflowAt);
    if (protectedFlash)
        plan.flashState = esp32c3sim::FaultPlan::FlashState::Protected;
    const QByteArray image = randomBytes(200 * 1024, 31);

    const FaultRun run = writeThrough(plan, image);

    QVERIFY2(run.result.kind == Ending::Normal, qPrintable(run.result.message + run.out));
    QVERIFY(landedAt(run.flash, image, 0x20000));
    QVERIFY2(run.out.contains(note), qPrintable(run.out));
    QVERIFY(!run.out.contains(QStringLiteral("Recovering")));
}

// A flash that cannot be written is named at the start, before any write.
// With timing on, the stub takes as long over its greeting as it would on
// the chip: a flash that never goes idle holds it for the stub's whole bound.
void TestEngineStubFaults::flashInABadStateEndsInOneClearError_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("timing");
    QTest::addColumn<QString>("message");
    QTest::newRow("protect bits that will not clear")
        << int(esp32c3sim::FaultPlan::FlashState::Locked) << false
        << QStringLiteral("The flash cannot be written: Flash is write-protected (its status register protect bits will not clear) "
                          "(flash ID 1640c8).");
    QTest::newRow("no flash answers") << int(esp32c3sim::FaultPlan::FlashState::Absent) << false
                                      << QStringLiteral("The flash cannot be written: No flash answers (its ID reads all zeros or "
                                                        "all ones) (flash ID ffffff).");
    QTest::newRow("status register stuck at 0xFF, the ID fine")
        << int(esp32c3sim::FaultPlan::FlashState::StatusStuck) << true
        << QStringLiteral("The flash cannot be written: Flash timed out (it did not finish within its datasheet maximum) "
                          "(flash ID 1640c8).");
}

void TestEngineStubFaults::flashInABadStateEndsInOneClearError()
{
    QFETCH(int, state);
    QFETCH(bool, timing);
    QFETCH(QString, message);
    esp32c3sim::FaultPlan plan;
    plan.flashState = esp32c3sim::FaultPlan::FlashState(state);
    SimChip chip(plan, timing);
    const QByteArray before = chip.flash();
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(64 * 1024, 3));
    Captured captured;

    const Ending result = runEngine(profileLine(chip.port(), path), captured);

    QCOMPARE(result.kind, Ending::Fatal);
    QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
    QVERIFY2(!captured.out().contains(QStringLiteral("Stub did not start")), qPrintable(captured.out()));
    QVERIFY2(!captured.out().contains(QStringLiteral("Hash of data verified")), qPrintable(captured.out()));
    QVERIFY(chip.flash() == before);
}

// Every erase and program at its datasheet maximum: the acknowledgements,
// END and MD5 come late, within the engine's worst case, and nothing is sent
// twice.
void TestEngineStubFaults::slowestFlashLandsWithoutAResend()
{
    esp32c3sim::FaultPlan plan;
    plan.slowFlash = true;
    // Written all over, so that every sector is erased, not found blank.
    SimChip chip(SimSetup{plan, true, false, false, QByteArray(4 * 1024 * 1024, '\0')});
    const QByteArray image = randomBytes(160 * 1024, 8);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;

    const Ending result = runEngine(writingEverything(profileLine(chip.port(), path)), captured, engine::Verbosity::Verbose);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + captured.out()));
    QVERIFY(chip.flash().mid(0x20000, image.size()) == image);
    QVERIFY2(!captured.out().contains(QStringLiteral("again")), qPrintable(captured.out()));
    QVERIFY2(!captured.out().contains(QStringLiteral("Recovering")), qPrintable(captured.out()));
    QVERIFY(captured.out().contains(QStringLiteral("Hash of data verified.")));
}

// One block's reply comes as late as a flash at its datasheet maximum makes
// it: the probes asked meanwhile fit in the chip's receive FIFO, the reply
// is taken when it comes, and lateness is no verdict on the line. On a line
// made suspect by a mangled block, blocks are smaller and the probes start
// sooner, so more of them fall into the wait.
void TestEngineStubFaults::replyLateByTheFlashMaximumIsWaitedFor_data()
{
    QTest::addColumn<bool>("suspectLine");
    QTest::newRow("steady line") << false;
    QTest::newRow("line suspect after a mangled block") << true;
}

void TestEngineStubFaults::replyLateByTheFlashMaximumIsWaitedFor()
{
    QFETCH(bool, suspectLine);
    const QByteArray image = randomBytes(256 * 1024, 19);
    const auto blocks = (engine::compressLevel9(image).size() + kStubBlock - 1) / kStubBlock;
    esp32c3sim::FaultPlan plan;
    plan.lateReply = memEndCommand() + 4 + blocks / 2;
    plan.lateReplyBy = std::chrono::milliseconds(4000);
    if (suspectLine) {
        // Block 1 arrives with a flipped bit and is sent again: one command more.
        plan.opcodeFaults = {{esp32c3sim::FaultPlan::OpcodeFault::Kind::CommandCorrupt, kDeflData, 2}};
        plan.lateReply = memEndCommand() + 4 + 1 + 3;
    }

    const FaultRun run = writeThrough(plan, image);

    QVERIFY2(run.result.kind == Ending::Normal, qPrintable(run.result.message + run.out));
    QVERIFY(landedAt(run.flash, image, 0x20000));
    const auto late = QRegularExpression(QStringLiteral("The reply to block \\d+ came late")).match(run.out);
    QVERIFY2(late.hasMatch(), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QStringLiteral("stepping down")), qPrintable(run.out));
    const QString afterTheWait = run.out.mid(late.capturedStart());
    for (const QString& verdict :
        {QStringLiteral("again"), QStringLiteral("Recovering"), QStringLiteral("garbled"), QStringLiteral("mangled")})
        QVERIFY2(!afterTheWait.contains(verdict), qPrintable(run.out));
}

// Block 2 was cut at full size while block 1 was out; the replies to block
// 1 and to block 2 are lost (the second failure in four), the rate steps
// down, and the resend of block 2 is refused unread at the lower rate. The
// flasher holds block 2 already: it must go again whole under its number, or
// the flasher acknowledges a smaller copy it never applies and the stream
// runs behind. Counted by opcode, as the probes and the rate change between
// the faults send commands of their own.
void TestEngineStubFaults::lostReplyThenStepDownKeepsTheStreamInStep()
{
    using OpcodeFault = esp32c3sim::FaultPlan::OpcodeFault;
    const QByteArray image = randomBytes(256 * 1024, 23);
    esp32c3sim::FaultPlan plan;
    // Data commands: block 0, block 1 (reply lost), block 1 again, block 2
    // (reply lost), block 2 again at the lower rate (corrupted), block 2 once more.
    plan.opcodeFaults = {{OpcodeFault::Kind::ReplyLost, kDeflData, 2}, {OpcodeFault::Kind::ReplyLost, kDeflData, 4},
        {OpcodeFault::Kind::CommandCorrupt, kDeflData, 5}};

    const FaultRun run = writeThrough(plan, image);

    QVERIFY2(run.result.kind == Ending::Normal, qPrintable(run.result.message + run.out));
    QVERIFY(landedAt(run.flash, image, 0x20000));
    QCOMPARE(run.out.count(QStringLiteral("; stepping down to ")), 1);
    QVERIFY2(run.out.contains(QStringLiteral("Line garbled at 1500000 baud; stepping down to 921600.")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Sending block 2 again (block 2 was refused")), qPrintable(run.out));
    // Behind the flasher, a later block would fail to inflate and cost a new BEGIN.
    QVERIFY2(!run.out.contains(QStringLiteral("Inflate error")), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QStringLiteral("Recovering")), qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("Hash of data verified.")));
}

QTEST_GUILESS_MAIN(TestEngineStubFaults)
#include "tst_engine_stub_faults.moc"
