// The simulated chip's model of our RAM flasher over the pty: what each
// injected fault does in stub mode and how a host recovers through the stub,
// uploads it cannot recognise, and the timing model switched on. Faults and
// timing cannot be shown on the emulator; the protocol rules both targets
// share are in the stub protocol table.

#include <QtTest>

#include "loader_fixture.h"
#include "simclient/ram_upload.h"
#include "simclient/stub_client.h"
#include "sim_fixture.h"
#include "stub_image.h"
#include "stub_pieces.h"

using namespace simtest;
using esp32c3sim::FaultPlan;
using simclient::StubClient;

namespace {

constexpr std::uint32_t kOffset = 0x10000;

std::uint64_t blocksOf(const stub::Segment& segment)
{
    return (segment.bytes.size() + simclient::kRamBlock - 1) / simclient::kRamBlock;
}

// Commands the ROM decodes before the stub runs: SYNC, each segment's
// MEM_BEGIN and MEM_DATA blocks, MEM_END.
std::uint64_t uploadCommands()
{
    const stub::Image& image = stub::flasherImage();
    std::uint64_t count = 2; // SYNC, MEM_END
    for (const stub::Segment* segment : {&image.text, &image.data})
        count += segment->bytes.empty() ? 0 : 1 + blocksOf(*segment);
    return count;
}

// Reply frames before the stub's first: SYNC's eight, one per other command.
std::uint64_t uploadReplies()
{
    return uploadCommands() - 1 + 8;
}

bool startStub(simclient::RomClient& client, const stub::Image& image = stub::flasherImage())
{
    if (client.readUntil("waiting for download", 5s).find("waiting for download") == std::string::npos
        || !client.sync())
        return false;
    while (client.readFrame(300ms)) {
    }
    return simclient::uploadStub(client, image, 2s).greeting.has_value();
}

// Three blocks of 0x8000 at most; their outputs do not compress much.
Bytes threeBlockImage()
{
    return stubtest::noise(0x14000, 21);
}

simclient::StubWriteOptions quickResends()
{
    simclient::StubWriteOptions options;
    options.blockTimeout = 1500ms;
    return options;
}

} // namespace

class StubLineTest : public QObject {
    Q_OBJECT

private slots:
    void lostOrGarbledAcknowledgementCostsOneResend_data();
    void lostOrGarbledAcknowledgementCostsOneResend();
    void failedProgramRestartsFromTheConfirmedPoint();
    void dropAfterCutsTheLineMidWrite();
    void badMd5DisagreesWithFlash();
    void latencyAndSlowRepliesDelayEveryReply();
    void otherCodeOrSilentStubAnswersNothing_data();
    void otherCodeOrSilentStubAnswersNothing();
    void greetingFollowsALostMemEndReply();
    void timingOnAtAFasterRate();
};

void StubLineTest::lostOrGarbledAcknowledgementCostsOneResend_data()
{
    QTest::addColumn<FaultPlan>("faults");
    // After the upload: BEGIN, then the blocks 0, 1, 2.
    for (const auto& [name, block] : {std::pair{"first", 0u}, {"middle", 1u}, {"last", 2u}}) {
        FaultPlan lost;
        lost.lostReply = uploadCommands() + 2 + block;
        QTest::newRow((std::string("lost, ") + name).c_str()) << lost;
        FaultPlan garbled;
        garbled.corruptReply = uploadReplies() + 2 + block;
        QTest::newRow((std::string("garbled, ") + name).c_str()) << garbled;
    }
}

// The block was applied; its resend is acknowledged again and not applied.
void StubLineTest::lostOrGarbledAcknowledgementCostsOneResend()
{
    QFETCH(FaultPlan, faults);
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    const Bytes image = threeBlockImage();
    StubClient stub(client);
    const auto report = stub.write(kOffset, image, quickResends());
    QVERIFY2(report.ok, report.failure.c_str());
    QCOMPARE(report.resends, 1);
    QCOMPARE(report.restarts, 0);
    QCOMPARE(stub.md5(kOffset, static_cast<std::uint32_t>(image.size())),
             std::optional<std::string>(loadertest::md5Hex(image).toStdString()));
    QCOMPARE(sim.flashFile().mid(kOffset, static_cast<qsizetype>(image.size())), asQByteArray(image));
}

void StubLineTest::failedProgramRestartsFromTheConfirmedPoint()
{
    FaultPlan faults;
    faults.programFailBlock = 2;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    const Bytes image = threeBlockImage();
    StubClient stub(client);
    const auto report = stub.write(kOffset, image, quickResends());
    QVERIFY2(report.ok, report.failure.c_str());
    QCOMPARE(report.restarts, 1);
    QCOMPARE(sim.flashFile().mid(kOffset, static_cast<qsizetype>(image.size())), asQByteArray(image));
}

// The block that crosses the limit is neither written nor answered; the
// first block's output is in flash.
void StubLineTest::dropAfterCutsTheLineMidWrite()
{
    FaultPlan faults;
    faults.dropAfterFlashBytes = 0xC000;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    const Bytes image = threeBlockImage();
    StubClient stub(client);
    simclient::StubWriteOptions options = quickResends();
    options.maxResends = 0;
    QVERIFY(!stub.write(kOffset, image, options).ok);
    QTRY_VERIFY_WITH_TIMEOUT(sim.simulator().lineDropped(), 5000);
    QVERIFY(!client.readFrame(500ms));
    QVERIFY(client.portGone());
    QCOMPARE(sim.flashFile().mid(kOffset, 0x7000), asQByteArray(std::span(image).first(0x7000)));
}

void StubLineTest::badMd5DisagreesWithFlash()
{
    FaultPlan faults;
    faults.badMd5 = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    const Bytes image = stubtest::noise(0x3000, 5);
    StubClient stub(client);
    QVERIFY(stub.write(kOffset, image).ok);
    const auto md5 = stub.md5(kOffset, 0x3000);
    QVERIFY(md5);
    QVERIFY(*md5 != loadertest::md5Hex(image).toStdString());
    QCOMPARE(sim.flashFile().mid(kOffset, 0x3000), asQByteArray(image));
}

// A lower bound only: load can slow the simulator, never speed it up.
void StubLineTest::latencyAndSlowRepliesDelayEveryReply()
{
    FaultPlan faults;
    faults.replyDelay = 100ms;
    RunningSim sim(faults, false, 150ms);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    StubClient stub(client);
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto synced = stub.sync();
        QVERIFY(synced && synced->status() == 0);
        QVERIFY(std::chrono::steady_clock::now() - start >= 250ms);
    }
}

void StubLineTest::otherCodeOrSilentStubAnswersNothing_data()
{
    QTest::addColumn<bool>("changeOneByte");
    QTest::addColumn<bool>("stubSilent");
    QTest::newRow("another program") << true << false;
    QTest::newRow("the stub, stub-silent fault") << false << true;
}

// MEM_END is answered by the ROM; then nothing, SYNC included, the line open.
void StubLineTest::otherCodeOrSilentStubAnswersNothing()
{
    QFETCH(bool, changeOneByte);
    QFETCH(bool, stubSilent);
    FaultPlan faults;
    faults.stubSilent = stubSilent;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    const stub::Image& real = stub::flasherImage();
    Bytes text(real.text.bytes.begin(), real.text.bytes.end());
    if (changeOneByte)
        text[text.size() / 2] ^= 0x01;
    stub::Image image = real;
    image.text.bytes = text;

    QVERIFY(!startStub(client, image));
    QVERIFY(!client.sync(1s));
    QVERIFY(!client.portGone());
    QVERIFY(sim.simulator().serving());
}

void StubLineTest::greetingFollowsALostMemEndReply()
{
    FaultPlan faults;
    faults.lostReply = uploadCommands();
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    const auto synced = StubClient(client).sync();
    QVERIFY(synced && synced->status() == 0);
}

// Line pacing and the flash model on: the busy times of the pipeline run for
// real, and the image still lands.
void StubLineTest::timingOnAtAFasterRate()
{
    RunningSim sim({}, true);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(startStub(client));
    StubClient stub(client);
    const auto changed = stub.changeBaud(921600, 115200);
    QVERIFY(changed && changed->status() == 0);
    QVERIFY(client.setBaud(921600));
    QTRY_COMPARE(sim.simulator().currentBaud(), 921600u);
    QVERIFY(!client.readFrame(100ms)); // no extra frame after the switch

    Bytes image = stubtest::noise(0x8000, 9);
    image.resize(0x30000, 0x77);
    const auto report = stub.write(kOffset, image);
    QVERIFY2(report.ok, report.failure.c_str());
    QCOMPARE(report.resends + report.restarts, 0);
    QCOMPARE(stub.md5(kOffset, static_cast<std::uint32_t>(image.size())),
             std::optional<std::string>(loadertest::md5Hex(image).toStdString()));
}

QTEST_GUILESS_MAIN(StubLineTest)
#include "tst_sim_stub_line.moc"
