// With the timing model on: the baud change, and that flash work takes at
// least the modelled time (a lower bound only: load can slow the simulator,
// never speed it up).

#include <QtTest>

#include "esp32c3sim/flash/flash_timing.h"
#include "sim_fixture.h"

using namespace simtest;
using simclient::words;

class TimingTest : public QObject {
    Q_OBJECT

private slots:
    void baudChangeThenStillAnswers();
    void eraseTakesAtLeastModelTime();
    void latencyDelaysEveryReplyEvenWithoutTiming();
};

void TimingTest::baudChangeThenStillAnswers()
{
    RunningSim sim({}, true);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    QCOMPARE(sim.simulator().currentBaud(), 115200u);

    const auto changed = client.command(0x0F, words({921600, 0}));
    QVERIFY(changed);
    QCOMPARE(changed->status(), std::uint8_t{0});
    QVERIFY(client.setBaud(921600));
    std::this_thread::sleep_for(50ms);
    client.flushInput();
    QTRY_COMPARE(sim.simulator().currentBaud(), 921600u);

    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    const Bytes image = testImage(20000);
    QVERIFY(client.writeCompressed(0x8000, image, 1024, 20s));
    QCOMPARE(sim.flashFile().mid(0x8000, 20000), asQByteArray(image));
}

void TimingTest::eraseTakesAtLeastModelTime()
{
    RunningSim sim({}, true);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const std::uint32_t size = 0x40000; // four 64 KB block erases
    const auto modelled = esp32c3sim::FlashTimingModel().eraseTime(0, size);

    const auto start = std::chrono::steady_clock::now();
    const auto begun = client.command(0x10, words({size, 1, 1024, 0, 0}), 0, 30s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    QVERIFY(begun && begun->status() == 0);
    QVERIFY(elapsed >= modelled);
}

// The bridge latency is added once per command, before its replies, whether
// or not the line and flash model is on.
void TimingTest::latencyDelaysEveryReplyEvenWithoutTiming()
{
    constexpr auto kLatency = 150ms;
    RunningSim sim({}, false, kLatency);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
        QVERIFY(std::chrono::steady_clock::now() - start >= kLatency);
    }
}

QTEST_GUILESS_MAIN(TimingTest)
#include "tst_sim_timing.moc"
