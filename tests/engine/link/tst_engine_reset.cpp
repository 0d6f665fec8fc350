/*
 * Checks how the chip is reset into its loader and how connecting behaves around that, without
 * hardware. A RecordingLink notes each change of the control lines and each wait as a short event,
 * and hands out prepared replies to what is written. The first tests run a ResetDriver alone and
 * compare the events; the next ones check which strategies are chosen and run connectToChip with a
 * Loader and a driver on the same link. The last one calls writeFlash with an opener that fails,
 * to see the port name it is given.
 */
#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "link/reset.h"
#include "link/slip.h"
#include "loader/connect.h"
#include "loader/loader.h"
#include "recording_link.h"
#include "write/write_flash.h"

#include <QTemporaryDir>
#include <QTest>

using namespace engine;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

// Turns the short notation into the link's event list: D and R with 0 or 1 set DTR and RTS, W is a
// wait in milliseconds. "D0 R1 W100" becomes three entries: DTR off, RTS on, wait 100 ms.
QStringList split(const char* events)
{
    return QString::fromLatin1(events).split(QLatin1Char(' '));
}

// A 64-byte image file in `dir`; empty when it could not be written.
QString smallImageFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("app.bin"));
    QFile file(path);
    // A short write counts as a failure too, so the caller's one check for an empty path covers
    // opening and writing.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(64, 'x')) != 64)
        return {};
    return path;
}

} // namespace

class TestEngineReset : public QObject {
    Q_OBJECT

private slots:
    void sequencesDriveTheLinesInOrder_data();
    void sequencesDriveTheLinesInOrder();
    void windowsDriverGetsDtrAfterEveryRts();
    void strategiesFollowPortAndBefore_data();
    void strategiesFollowPortAndBefore();
    void linesThatCannotBeDrivenWarnOnceAndConnectGoesOn();
    void silentChipEndsWithEsptoolsConnectError();
    void linkIsAskedForTheExactPortName_data();
    void linkIsAskedForTheExactPortName();
};

void TestEngineReset::sequencesDriveTheLinesInOrder_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("classic 0.05") << int(ResetKind::Classic) << 50 << split("D0 R1 W100 D1 R0 W50 D0");
    // Only the last wait follows the delay: with 550 it becomes W550, while the W100 before it
    // stays.
    QTest::newRow("classic 0.55") << int(ResetKind::Classic) << 550 << split("D0 R1 W100 D1 R0 W550 D0");
    // Sets the two lines as a pair each time, going through both off and both on before the
    // classic steps, and ends with both off.
    QTest::newRow("tight 0.05") << int(ResetKind::UnixTight) << 50
                                << split("D0 R0 D1 R1 D0 R1 W100 D1 R0 W50 D0 R0 D0");
    // The delay of 0 plays no part, as both waits are a fixed 100 ms. RTS rises before DTR falls,
    // so the lines pass from D1 R0 through both on to D0 R1, not through both off.
    QTest::newRow("usb-serial/jtag") << int(ResetKind::UsbSerialJtag) << 0
                                     << split("R0 D0 W100 D1 R0 W100 R1 D0 R1 W100 D0 R0");
}

void TestEngineReset::sequencesDriveTheLinesInOrder()
{
    QFETCH(int, kind);
    QFETCH(int, delay);
    QFETCH(QStringList, expected);
    RecordingLink link;
    CapturedConsole sinks;
    const Console console = sinks.console();
    ResetDriver driver(link, console, false);
    driver.run({static_cast<ResetKind>(kind), std::chrono::milliseconds(delay)});
    QCOMPARE(link.events, expected);
    QVERIFY(sinks.err.isEmpty());
}

void TestEngineReset::windowsDriverGetsDtrAfterEveryRts()
{
    RecordingLink link;
    CapturedConsole sinks;
    const Console console = sinks.console();
    ResetDriver driver(link, console, true);
    driver.run({ResetKind::Classic, 50ms});
    // With the flag set, each RTS change is followed by DTR at the level it already has: "D0 R1"
    // becomes "D0 R1 D0" and "D1 R0" becomes "D1 R0 D1". The repeat changes no level, so the
    // sequence itself stays the same.
    QCOMPARE(link.events, split("D0 R1 D0 W100 D1 R0 D1 W50 D0"));
    // Cleared so that the next comparison sees hardReset() alone. The classic run left DTR at 0,
    // which is the level repeated after both RTS changes.
    link.events.clear();
    driver.hardReset();
    QCOMPARE(link.events, split("R1 D0 W100 R0 D0"));
}

void TestEngineReset::strategiesFollowPortAndBefore_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("usbSerialJtag");
    QTest::addColumn<QStringList>("expected");
#ifdef Q_OS_WIN
    // The expected list depends on the platform the test is built for: outside Windows the two
    // tight resets come ahead of the two classic ones.
    const QStringList bridge{QStringLiteral("classic reset (0.05 s)"), QStringLiteral("classic reset (0.55 s)")};
#else
    const QStringList bridge{QStringLiteral("tight reset (0.05 s)"), QStringLiteral("tight reset (0.55 s)"),
        QStringLiteral("classic reset (0.05 s)"), QStringLiteral("classic reset (0.55 s)")};
#endif
    const QStringList usb{QStringLiteral("USB-Serial/JTAG reset")};
    QTest::newRow("bridge") << int(BeforeConnect::DefaultReset) << false << bridge;
    QTest::newRow("espressif usb ids") << int(BeforeConnect::DefaultReset) << true << usb;
    // The option forces this reset even where the port was not recognised as USB-Serial/JTAG.
    QTest::newRow("--before usb-reset") << int(BeforeConnect::UsbReset) << false << usb;
    // An empty list means the lines are left alone, and it wins over a port that was recognised.
    QTest::newRow("--before no-reset") << int(BeforeConnect::NoReset) << true << QStringList();
}

void TestEngineReset::strategiesFollowPortAndBefore()
{
    QFETCH(int, before);
    QFETCH(bool, usbSerialJtag);
    QFETCH(QStringList, expected);
    QStringList names;
    for (const ResetStrategy& strategy : resetStrategies(static_cast<BeforeConnect>(before), usbSerialJtag))
        names << strategy.describe();
    QCOMPARE(names, expected);
}

void TestEngineReset::linesThatCannotBeDrivenWarnOnceAndConnectGoesOn()
{
    RecordingLink link(QStringLiteral("/dev/pts/7"), false);
    // Boot-log text, then the SYNC replies of the second try.
    link.incoming = QByteArray("ESP-ROM:esp32c3-api1-20210207\r\nwaiting for download\r\n");
    // One entry answers one request: the empty one leaves the first SYNC without a reply. The
    // reply is repeated eight times because the ROM answers one SYNC with several frames.
    link.answers = {QByteArray(), replyFrame(protocol::Op::Sync, {}, 0x20120707).repeated(8)};
    CapturedConsole sinks;
    const Console console = sinks.console();
    Loader loader(link, console);
    ResetDriver driver(link, console, false);
    connectToChip(loader, driver, BeforeConnect::DefaultReset, console);
    // The sequence sets the lines many times and each attempt fails, yet the warning may appear
    // only once.
    QCOMPARE(sinks.err.count(QStringLiteral("WARNING: Chip was NOT reset.")), 1);
    QVERIFY(sinks.err.contains(QStringLiteral("'/dev/pts/7'")));
    QVERIFY(link.events.size() > 5); // the whole sequence still ran
    // The warning ends the open "Connecting..." line, so a merged log never
    // has it in the middle of a line; one dot for the unanswered first SYNC.
    QCOMPARE(sinks.out, QStringLiteral("Connecting...\n.\n"));
}

void TestEngineReset::silentChipEndsWithEsptoolsConnectError()
{
    RecordingLink link;
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);
    ResetDriver driver(link, console, false);
    try {
        // The link has no answers prepared, so each SYNC runs out. QFAIL is reached only if
        // connecting returns normally.
        connectToChip(loader, driver, BeforeConnect::DefaultReset, console);
        QFAIL("a chip that never answers must not connect");
    } catch (const FatalError& error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Failed to connect to ESP32-C3: No serial data received.\n")),
            qPrintable(error.message()));
    }
    // Seven attempts of five SYNCs each, every reset sequence named in verbose mode.
    qsizetype syncs = 0;
    // Recognises a SYNC by its first bytes: the frame delimiter c0, 00 for a request, 08 for the
    // command and 24 as the low byte of its 36-byte length.
    for (const QByteArray& frame : link.written)
        syncs += frame.startsWith(QByteArray::fromHex("c0000824")) ? 1 : 0;
    QCOMPARE(syncs, 35);
    QCOMPARE(sinks.out.count(QStringLiteral("Connect attempt ")), 7);
    // A lower bound only, since the reset names printed in verbose mode contain dots of their own,
    // as in "(0.05 s)".
    QCOMPARE(sinks.out.count(QStringLiteral(".")) >= 35, true);
}

void TestEngineReset::linkIsAskedForTheExactPortName_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("COM3") << QStringLiteral("COM3");
    QTest::newRow("COM10") << QStringLiteral("COM10");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyUSB0");
    // Blanks and characters outside ASCII must reach the opener unchanged.
    QTest::newRow("blank and Chinese") << QStringLiteral("/dev/串口 1");
}

void TestEngineReset::linkIsAskedForTheExactPortName()
{
    QFETCH(QString, port);
    QTemporaryDir dir;
    const QString image = smallImageFile(dir);
    QVERIFY(!image.isEmpty());

    WriteFlashArgs args;
    args.chip = QStringLiteral("esp32c3");
    args.port = port;
    args.images = {{0x20000, image}};
    QStringList asked;
    CapturedConsole sinks;
    const Console console = sinks.console();
    // The return type has to be spelled out: the body only throws, so it would otherwise be
    // deduced as void and not fit a LinkOpener. Throwing here also ends writeFlash before any link
    // exists.
    const LinkOpener opener = [&](const QString& name) -> std::unique_ptr<SerialLink> {
        asked << name;
        throw FatalError(QStringLiteral("Could not open %1, the port is busy or doesn't exist.").arg(name));
    };
    QVERIFY_THROWS_EXCEPTION(FatalError, writeFlash(args, console, opener));
    // One entry equal to the port shows that the name was neither altered nor tried a second time.
    QCOMPARE(asked, QStringList{port});
}

QTEST_GUILESS_MAIN(TestEngineReset)
#include "tst_engine_reset.moc"
