// The test seam's board wiring: the engine's reset sequences, driven through
// it, reset the simulated chip into download mode exactly where a board's
// wiring would, and a bridge can refuse rates. The USB-Serial/JTAG rows are
// the simulated chip's only (the emulator has no USB).

#include "engine_fixture.h"
#include "link/reset.h"
#include "sim_board_link.h"

#include <QTest>

using namespace enginetest;
using namespace std::chrono_literals;
using Wiring = SimBoard::Wiring;

Q_DECLARE_METATYPE(SimBoard::Wiring)

namespace {

// Reads until `needle` has arrived or `timeout` passed; returns all read.
QByteArray readUntil(engine::SerialLink& link, const QByteArray& needle, std::chrono::milliseconds timeout)
{
    QByteArray seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!seen.contains(needle) && std::chrono::steady_clock::now() < deadline)
        seen += link.read(50ms);
    return seen;
}

} // namespace

class TestSimBoard : public QObject {
    Q_OBJECT

private slots:
    void resetSequencesMeetTheWiring_data();
    void resetSequencesMeetTheWiring();
    void bridgeRefusesRatesAboveItsLimit();
};

// "hard" is the pulse on EN after writing: the application would start.
void TestSimBoard::resetSequencesMeetTheWiring_data()
{
    QTest::addColumn<Wiring>("wiring");
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("downloadResets");
    QTest::addColumn<int>("applicationResets");
    QTest::addColumn<QByteArray>("banner");
    const QByteArray usbBanner("rst:0x15 (USB_UART_CHIP_RESET)");
    const QByteArray enBanner("rst:0x1 (POWERON)");
    QTest::newRow("bridge, classic") << Wiring::Bridge << "classic" << 1 << 0 << enBanner;
    QTest::newRow("bridge, tight") << Wiring::Bridge << "tight" << 1 << 0 << enBanner;
    QTest::newRow("bridge, hard reset") << Wiring::Bridge << "hard" << 0 << 1 << QByteArray();
    QTest::newRow("USB, its own sequence") << Wiring::UsbSerialJtag << "usb" << 1 << 0 << usbBanner;
    // DTR written again after each RTS change, as for Windows' usbser.sys.
    QTest::newRow("USB, its own sequence, DTR rewritten") << Wiring::UsbSerialJtag << "usb, DTR rewritten" << 1 << 0 << usbBanner;
    QTest::newRow("USB, hard reset") << Wiring::UsbSerialJtag << "hard" << 0 << 1 << QByteArray();
    // The bridge sequence makes the USB side reset before it arms download
    // mode: the application would start.
    QTest::newRow("USB, classic") << Wiring::UsbSerialJtag << "classic" << 0 << 1 << QByteArray();
    QTest::newRow("no modem lines, classic") << Wiring::NoModemLines << "classic" << 0 << 0 << QByteArray();
}

void TestSimBoard::resetSequencesMeetTheWiring()
{
    QFETCH(Wiring, wiring);
    QFETCH(QString, sequence);
    QFETCH(int, downloadResets);
    QFETCH(int, applicationResets);
    QFETCH(QByteArray, banner);
    SimChip chip(SimSetup{{}, false, wiring == Wiring::UsbSerialJtag, false});
    SimBoard board(chip.simulator(), {wiring, std::nullopt});
    const auto link = board.opener()(chip.port());
    QVERIFY(readUntil(*link, "waiting for download", 5s).contains("rst:0x1 (POWERON)"));
    Captured captured;
    const engine::Console console(captured.streams(), engine::Verbosity::Normal);
    engine::ResetDriver reset(*link, console, sequence.endsWith(QStringLiteral("DTR rewritten")));

    if (sequence == QStringLiteral("hard"))
        reset.hardReset();
    else if (sequence.startsWith(QStringLiteral("usb")))
        reset.run({engine::ResetKind::UsbSerialJtag, 0ms});
    else
        reset.run({sequence == QStringLiteral("tight") ? engine::ResetKind::UnixTight : engine::ResetKind::Classic, 50ms});
    const QByteArray after = readUntil(*link, "waiting for download", banner.isEmpty() ? 300ms : 5000ms);

    QCOMPARE(board.downloadResets(), downloadResets);
    QCOMPARE(board.applicationResets(), applicationResets);
    if (banner.isEmpty())
        QVERIFY2(after.isEmpty(), after.constData());
    else
        QVERIFY2(after.contains(banner), after.constData());
    QCOMPARE(captured.err().contains(QStringLiteral("Chip was NOT reset")), wiring == Wiring::NoModemLines);
}

void TestSimBoard::bridgeRefusesRatesAboveItsLimit()
{
    SimChip chip;
    SimBoard board(chip.simulator(), {Wiring::Bridge, 921600});
    const auto link = board.opener()(chip.port());
    QVERIFY(link->setBaudRate(921600));
    QVERIFY(!link->setBaudRate(1500000));
    QCOMPARE(board.refusedBaudRates(), 1);
}

QTEST_GUILESS_MAIN(TestSimBoard)
#include "tst_sim_board.moc"
