// The host's line rate against the chip's. The simulator reads the rate the
// host put on the pty and treats bytes sent at a rate its UART is not set to
// as the garbage a real UART would make of them.

#include <QtTest>

#include "esp32c3sim/line/line_speed.h"
#include "esp32c3sim/line/pty_port.h"
#include "sim_fixture.h"

using namespace simtest;
using simclient::words;

namespace {
constexpr std::uint32_t kDetectMagic = 0x1B31506F;
}

class LineSpeedTest : public QObject {
    Q_OBJECT

private slots:
    void toleranceIsThreePercent_data();
    void toleranceIsThreePercent();
    void readsTheRateTheHostSet_data();
    void readsTheRateTheHostSet();
    void hostMustRunAtTheChipsRate_data();
    void hostMustRunAtTheChipsRate();
    void enPinResetBringsTheLoaderBackAt115200();
};

void LineSpeedTest::toleranceIsThreePercent_data()
{
    QTest::addColumn<std::uint32_t>("host");
    QTest::addColumn<std::uint32_t>("chip");
    QTest::addColumn<bool>("agree");
    QTest::newRow("same") << 115200u << 115200u << true;
    QTest::newRow("3 % fast") << 118656u << 115200u << true;
    QTest::newRow("just over 3 % fast") << 118657u << 115200u << false;
    QTest::newRow("3 % slow") << 111744u << 115200u << true;
    QTest::newRow("just over 3 % slow") << 111743u << 115200u << false;
    QTest::newRow("boot rate against 460800") << 115200u << 460800u << false;
    QTest::newRow("2.6 % off near the 32-bit limit") << 4000000000u << 3900000000u << true;
}

void LineSpeedTest::toleranceIsThreePercent()
{
    QFETCH(std::uint32_t, host);
    QFETCH(std::uint32_t, chip);
    QFETCH(bool, agree);
    QCOMPARE(esp32c3sim::lineSpeedsAgree(host, chip), agree);
}

// Standard rates arrive as Bxxx constants, the others as BOTHER; the pty end
// the simulator holds reads both. A closed port reads as unknown.
void LineSpeedTest::readsTheRateTheHostSet_data()
{
    QTest::addColumn<std::uint32_t>("baud");
    QTest::newRow("460800 (B460800)") << 460800u;
    QTest::newRow("1500000 (B1500000)") << 1500000u;
    QTest::newRow("250000 (BOTHER)") << 250000u;
    QTest::newRow("470016 (BOTHER)") << 470016u;
}

void LineSpeedTest::readsTheRateTheHostSet()
{
    QFETCH(std::uint32_t, baud);
    esp32c3sim::PtyPort port;
    simclient::RomClient client(port.devicePath());
    QCOMPARE(port.hostBaud(), std::optional<std::uint32_t>(115200));
    QVERIFY(client.setBaud(baud));
    QCOMPARE(port.hostBaud(), std::optional<std::uint32_t>(baud));
    // Kept when the host reopens the device.
    client.close();
    client.open();
    QCOMPARE(port.hostBaud(), std::optional<std::uint32_t>(baud));
    port.close();
    QCOMPARE(port.hostBaud(), std::nullopt);
}

// A command sent at the wrong rate is never answered; once the host runs at
// the chip's rate (within the tolerance) the chip answers again.
void LineSpeedTest::hostMustRunAtTheChipsRate_data()
{
    QTest::addColumn<std::uint32_t>("chipBaud");
    QTest::addColumn<std::uint32_t>("hostBaud");
    QTest::addColumn<bool>("answered");
    QTest::newRow("boot, host at 115200") << 115200u << 115200u << true;
    QTest::newRow("boot, host at 57600") << 115200u << 57600u << false;
    QTest::newRow("460800, host left at 115200") << 460800u << 115200u << false;
    QTest::newRow("460800, host follows") << 460800u << 460800u << true;
    QTest::newRow("460800, host 2 % fast") << 460800u << 470016u << true;
    QTest::newRow("460800, host 2.9 % slow") << 460800u << 447437u << true;
    QTest::newRow("460800, host 4 % fast") << 460800u << 479232u << false;
    QTest::newRow("460800, host at 500000") << 460800u << 500000u << false;
    QTest::newRow("460800, host at 921600") << 460800u << 921600u << false;
}

void LineSpeedTest::hostMustRunAtTheChipsRate()
{
    QFETCH(std::uint32_t, chipBaud);
    QFETCH(std::uint32_t, hostBaud);
    QFETCH(bool, answered);
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    if (chipBaud != 115200) {
        const auto changed = client.command(0x0F, words({chipBaud, 0}));
        QVERIFY(changed);
        QCOMPARE(changed->status(), std::uint8_t{0});
    }
    // The chip switches once its reply is out, a moment after the host has it.
    QTRY_COMPARE(sim.simulator().currentBaud(), chipBaud);

    QVERIFY(client.setBaud(hostBaud));
    client.flushInput();
    const auto reply = client.command(0x0A, words({0x40001000}), 0, answered ? 5000ms : 500ms);
    QCOMPARE(reply.has_value(), answered);
    if (reply)
        QCOMPARE(reply->value, kDetectMagic);

    QVERIFY(client.setBaud(chipBaud));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(kDetectMagic));
    QVERIFY(sim.simulator().backgroundError().empty());
}

// A bridge board's auto-reset circuit releases EN with GPIO9 low: whatever
// rate the loader ran at, the chip boots into download mode at 115200 and
// takes commands from a fresh start.
void LineSpeedTest::enPinResetBringsTheLoaderBackAt115200()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const auto changed = client.command(0x0F, words({921600, 0}));
    QVERIFY(changed && changed->status() == 0);
    QTRY_COMPARE(sim.simulator().currentBaud(), 921600u);
    QVERIFY(client.setBaud(921600));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(kDetectMagic));

    sim.simulator().resetFromEnPin();
    QTRY_COMPARE(sim.simulator().currentBaud(), 115200u);
    QVERIFY(client.setBaud(115200));
    const std::string banner = client.readUntil("waiting for download", 5s);
    QVERIFY2(banner.find("rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/1))") != std::string::npos, banner.c_str());
    const auto synced = client.sync();
    QVERIFY(synced);
    QCOMPARE(synced->value, 0x20120707u);
    while (client.readFrame(300ms)) {
    }
    // A fresh loader: the flash is not attached any more.
    const auto erase = client.command(0x02, words({0x1000, 1, 0x400, 0, 0}));
    QVERIFY(erase);
    QCOMPARE(erase->status(), std::uint8_t{1});
    QVERIFY(sim.simulator().backgroundError().empty());
}

QTEST_GUILESS_MAIN(LineSpeedTest)
#include "tst_sim_baud.moc"
