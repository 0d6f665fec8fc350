// The engine on a board without a USB bridge: the chip's own USB-Serial/JTAG
// port, played by the simulated chip's USB mode behind the test seam's board
// wiring. The emulator has no USB: everything here is proven on the
// simulated chip only. The bridge row shows the same fallback where the
// board's auto-reset circuit brings the ROM loader back.

#include "engine_fixture.h"
#include "sim_board_link.h"

#include <QRegularExpression>
#include <QTest>

using namespace enginetest;
using Wiring = SimBoard::Wiring;

Q_DECLARE_METATYPE(SimBoard::Wiring)

namespace {

int countOf(const QString& trace, const QString& command)
{
    return static_cast<int>(trace.count(QLatin1Char(' ') + command + QLatin1Char(' ')));
}

// What one whole disabling of the watchdogs writes.
constexpr int kWatchdogWrites = 6;
// The ROM loader takes compressed blocks up to this size, header included;
// our RAM flasher takes larger ones.
constexpr int kLargestRomBlockCommand = 0x1800 + 16;

int largestDataBlock(const QString& trace)
{
    static const QRegularExpression block(QStringLiteral(" FLASH_DEFL_DATA len=(\\d+) "));
    int largest = 0;
    for (auto match = block.globalMatch(trace); match.hasNext();)
        largest = std::max(largest, match.next().captured(1).toInt());
    return largest;
}

} // namespace

class TestEngineUsb : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void landsByteExact_data();
    void landsByteExact();
};

// downloadResets: the connect's reset, and one more where the stub stays
// silent and only a reset brings the ROM loader back.
void TestEngineUsb::landsByteExact_data()
{
    QTest::addColumn<Wiring>("wiring");
    QTest::addColumn<bool>("vendorId");
    QTest::addColumn<bool>("noStub");
    QTest::addColumn<bool>("stubSilent");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("downloadResets");
    QTest::addColumn<int>("baudChanges");
    QTest::addColumn<QString>("note");
    const QString fallback = QStringLiteral("Stub did not start (no greeting and no answer to SYNC after MEM_END); resetting the "
                                            "chip%1 to finish through its ROM loader.");
    QTest::newRow("USB, stub, 1 MiB firmware") << Wiring::UsbSerialJtag << true << false << false << qsizetype(1 << 20) << 1 << 0
                                               << QStringLiteral("Stub running...");
    QTest::newRow("USB, stub silent: reset, ROM loader")
        << Wiring::UsbSerialJtag << true << false << true << qsizetype(256 * 1024) << 2 << 0 << fallback.arg(QStringLiteral(" over USB-Serial/JTAG"));
    QTest::newRow("USB, no stub") << Wiring::UsbSerialJtag << true << true << false << qsizetype(256 * 1024) << 1 << 0
                                  << QStringLiteral("Hash of data verified.");
    QTest::newRow("bridge, stub silent: EN reset, ROM loader")
        << Wiring::Bridge << true << false << true << qsizetype(256 * 1024) << 2 << 2 << fallback.arg(QString());
    // A port without the vendor id: the chip's own answer after SYNC sets
    // the USB rules. Before the chip has said anything the USB reset must be
    // asked for (--before usb-reset), as the seam cannot hold BOOT down.
    QTest::newRow("USB without vendor id, no stub") << Wiring::UsbSerialJtag << false << true << false << qsizetype(256 * 1024)
                                                    << 1 << 0 << QStringLiteral("Hash of data verified.");
    QTest::newRow("USB without vendor id, stub silent: USB reset, ROM loader")
        << Wiring::UsbSerialJtag << false << false << true << qsizetype(256 * 1024) << 2 << 0
        << fallback.arg(QStringLiteral(" over USB-Serial/JTAG"));
}

void TestEngineUsb::landsByteExact()
{
    QFETCH(Wiring, wiring);
    QFETCH(bool, vendorId);
    QFETCH(bool, noStub);
    QFETCH(bool, stubSilent);
    QFETCH(qsizetype, size);
    QFETCH(int, downloadResets);
    QFETCH(int, baudChanges);
    QFETCH(QString, note);
    const bool usb = wiring == Wiring::UsbSerialJtag;
    SimSetup setup;
    setup.faults.stubSilent = stubSilent;
    setup.usbSerialJtag = usb;
    setup.trace = true;
    SimChip chip(setup);
    SimBoard board(chip.simulator(), {wiring, std::nullopt, vendorId});
    const QByteArray image = compressibleBytes(size);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    QStringList line = noStub ? romLine(chip.port(), path) : profileLine(chip.port(), path);
    if (usb && !vendorId)
        line = QStringList{QStringLiteral("--before"), QStringLiteral("usb-reset")} + line;
    Captured captured;

    const Ending result = runEngineThrough(board.opener(), line, captured, engine::Verbosity::Verbose);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + captured.out()));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    const QString out = captured.out();
    QVERIFY2(out.contains(note), qPrintable(out));
    QCOMPARE(out.count(QStringLiteral("Stub did not start")), stubSilent ? 1 : 0);
    QCOMPARE(board.downloadResets(), downloadResets);
    // The write ends with the pulse that starts the application.
    QCOMPARE(board.applicationResets(), 1);
    const QString trace = chip.trace();
    QCOMPARE(countOf(trace, QStringLiteral("CHANGE_BAUDRATE")), baudChanges);
    QCOMPARE(out.contains(QStringLiteral("USB-Serial/JTAG has no baud rate: leaving it as it is (no CHANGE_BAUDRATE).")), usb);
    QVERIFY2(out.contains(usb ? QStringLiteral("talks on its USB-Serial/JTAG port (port number 3 at 0x3fcdf07c)")
                              : QStringLiteral("talks on a UART (port number 0 at 0x3fcdf07c)")),
        qPrintable(out));
    // Each connect to the ROM loader over USB disables the watchdogs a
    // previous application may have left running.
    QCOMPARE(countOf(trace, QStringLiteral("WRITE_REG")), usb ? kWatchdogWrites * downloadResets : 0);
    // Which loader wrote the image.
    const int largestBlock = largestDataBlock(trace);
    QVERIFY(largestBlock > 0);
    QCOMPARE(largestBlock > kLargestRomBlockCommand, !noStub && !stubSilent);
}

QTEST_GUILESS_MAIN(TestEngineUsb)
#include "tst_engine_usb.moc"
