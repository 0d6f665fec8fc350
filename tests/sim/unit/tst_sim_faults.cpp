// Each injected fault, seen from the host side of the pty (timing off).

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include "sim_fixture.h"

using namespace simtest;
using esp32c3sim::FaultPlan;
using simclient::words;

class FaultTest : public QObject {
    Q_OBJECT

private slots:
    void silentSendsNothing();
    void wrongChipIdentifiesAsS3();
    void dropAfterClosesTheLineMidWrite();
    void corruptReplyGarblesExactlyThatFrame();
    void badMd5DisagreesWithFlash();
    void bootNoisePrecedesBanner();
    void slowRepliesDelayButAnswer();
    void refuseBaudKeepsRate();
};

void FaultTest::silentSendsNothing()
{
    FaultPlan faults;
    faults.silent = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QCOMPARE(client.readUntil("waiting", 1s), std::string());
    QVERIFY(!client.sync(1s));
    QVERIFY(!client.readFrame(500ms));
    QVERIFY(!client.portGone());
}

void FaultTest::wrongChipIdentifiesAsS3()
{
    FaultPlan faults;
    faults.wrongChip = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(client.readUntil("waiting for download", 5s).starts_with("ESP-ROM:esp32s3"));
    QVERIFY(client.sync());
    while (client.readFrame(300ms)) {
    }
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(9));
    const auto info = client.command(0x14, {});
    QVERIFY(info && info->status() == 0);
    QCOMPARE(info->body().size(), std::size_t{20});
    QCOMPARE(info->body()[12], std::uint8_t{9});
}

// Plain 1 KB blocks: the first three fit under the limit, the fourth crosses it.
void FaultTest::dropAfterClosesTheLineMidWrite()
{
    FaultPlan faults;
    faults.dropAfterFlashBytes = 3 * 1024 + 100;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    QVERIFY(client.command(0x02, words({8 * 1024, 8, 1024, 0, 0}))->status() == 0);
    for (std::uint32_t seq = 0; seq < 3; ++seq)
        QCOMPARE(client.dataCommand(0x03, seq, Bytes(1024, static_cast<std::uint8_t>(seq)))->status(), std::uint8_t{0});

    QVERIFY(!client.dataCommand(0x03, 3, Bytes(1024, 3), 5s));
    QTRY_VERIFY_WITH_TIMEOUT(sim.simulator().lineDropped(), 5000);
    QVERIFY(!client.readFrame(1s));
    QVERIFY(client.portGone());
    client.close();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, client.open());

    const QByteArray flash = sim.flashFile();
    for (int seq = 0; seq < 3; ++seq)
        QCOMPARE(flash.mid(seq * 1024, 1024), QByteArray(1024, static_cast<char>(seq)));
    QCOMPARE(flash.mid(3 * 1024, 1024), QByteArray(1024, char(0xFF)));
}

// Frames 1-8 answer SYNC, 9 answers SPI_ATTACH; the 10th is garbled.
void FaultTest::corruptReplyGarblesExactlyThatFrame()
{
    FaultPlan faults;
    faults.corruptReply = 10;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));

    QVERIFY(client.sendCommand(0x0A, words({0x40001000})));
    const auto garbled = client.readFrame(5s);
    QVERIFY(garbled);
    QVERIFY(!garbled->wellFormed());
    QVERIFY(garbled->direction != 0x01);

    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
}

void FaultTest::badMd5DisagreesWithFlash()
{
    FaultPlan faults;
    faults.badMd5 = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const Bytes image = testImage(5000);
    QVERIFY(client.writeCompressed(0, image, 1024));
    QCOMPARE(sim.flashFile().left(5000), asQByteArray(image));

    const auto md5 = client.flashMd5(0, 5000);
    QVERIFY(md5);
    QCOMPARE(md5->size(), std::size_t{32});
    QVERIFY(QByteArray::fromStdString(*md5)
            != QCryptographicHash::hash(asQByteArray(image), QCryptographicHash::Md5).toHex());
}

void FaultTest::bootNoisePrecedesBanner()
{
    FaultPlan faults;
    faults.bootNoise = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    const std::string output = client.readUntil("waiting for download", 5s);
    const auto banner = output.find("ESP-ROM:esp32c3");
    QVERIFY(banner != std::string::npos);
    QVERIFY(banner >= 16);
    QVERIFY(std::any_of(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(banner),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    QVERIFY(client.sync());
}

// Only a lower bound is checked: a loaded machine can make replies later,
// never earlier.
void FaultTest::slowRepliesDelayButAnswer()
{
    FaultPlan faults;
    faults.replyDelay = 2000ms;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(client.readUntil("waiting for download", 5s).find("waiting") != std::string::npos);
    QVERIFY(client.sendCommand(0x0A, words({0x40001000})));
    QVERIFY(!client.readFrame(500ms));
    const auto reply = client.readFrame(20s);
    QVERIFY(reply && reply->wellFormed());
    QCOMPARE(reply->value, 0x1B31506Fu);
}

void FaultTest::refuseBaudKeepsRate()
{
    FaultPlan faults;
    faults.refuseBaudChange = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const auto refused = client.command(0x0F, words({921600, 0}));
    QVERIFY(refused);
    QCOMPARE(refused->status(), std::uint8_t{1});
    QCOMPARE(refused->error(), std::uint8_t{0x06});
    QCOMPARE(sim.simulator().currentBaud(), 115200u);
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
}

QTEST_GUILESS_MAIN(FaultTest)
#include "tst_sim_faults.moc"
