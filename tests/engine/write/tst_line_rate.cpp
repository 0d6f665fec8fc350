// The line-rate ladder against a scripted chip behind a bridge: which rates
// the port takes, which the chip is told about, and the line that says why.

#include "base/errors.h"
#include "captured_console.h"
#include "recording_link.h"
#include "write/line_rate.h"

#include <QTest>

#include <limits>

using namespace engine;
using namespace enginetest;

namespace {

// Answered to a register read at a rate that holds; a garbled read answers 0 instead.
constexpr std::uint32_t kMagic = 0x1B31506F;
constexpr std::uint32_t kNoLimit = std::numeric_limits<std::uint32_t>::max();

// A bridge that takes rates up to `portLimit`, in front of a chip that hears
// only frames sent at its own rate. Above `garbleAbove` its answers to a
// register read come back wrong; above `deafAbove` nothing comes back.
class BridgeAndChip : public RecordingLink {
public:
    BridgeAndChip(std::uint32_t portLimit, std::uint32_t garbleAbove, std::uint32_t deafAbove)
        : deafAbove(deafAbove)
        , _portLimit(portLimit)
        , _garbleAbove(garbleAbove)
    {
        // The lambda keeps `this`, so the link must stay at the address it was built at for as
        // long as packets are sent.
        responder = [this](const QByteArray& packet) { return answer(packet); };
    }

    bool setBaudRate(std::uint32_t baud) override
    {
        RecordingLink::setBaudRate(baud);
        if (baud > _portLimit)
            return false;
        // Reached only when the port takes the rate. After a refusal the host stays where it was
        // and can still talk to the chip: with a limit of 921600, asking for 1500000 at boot
        // leaves both ends at 115200.
        _hostRate = baud;
        return true;
    }

    // Open to the tests, one of which lowers it after a raise to let the line die in mid-run.
    std::uint32_t deafAbove;
    // Open to the tests as well: setting it back to the boot rate plays a reset of the chip.
    std::uint32_t chipRate = LineRate::kBootBaud;
    QList<QByteArray> baudRequests; // CHANGE_BAUDRATE bodies the chip heard

private:
    QByteArray answer(const QByteArray& packet)
    {
        // An empty answer is silence. Packets are lost while the two ends differ in rate, while
        // the chip sits above `deafAbove`, and when there is no full 8-byte header to read an op
        // from.
        if (_hostRate != chipRate || chipRate > deafAbove || packet.size() < 8)
            return {};
        const auto op = static_cast<protocol::Op>(packet[1]);
        if (op == protocol::Op::ChangeBaudrate) {
            baudRequests << packet.mid(8);
            // The chip moves at once, but this acknowledgement still goes out. The next packet is
            // heard only after the host has followed: from 115200 to 1500000, anything sent before
            // setBaudRate(1500000) gets no answer.
            chipRate = protocol::readWord(packet, 8);
            return replyFrame(op);
        }
        // Garbling touches register reads alone, so a chip at a garbled rate still hears the order
        // to come down. With `garbleAbove` at 921600, a read at 1500000 gives 0 and one at 921600
        // gives kMagic.
        if (op == protocol::Op::ReadReg)
            return replyFrame(op, {}, chipRate > _garbleAbove ? 0 : kMagic);
        return {};
    }

    std::uint32_t _portLimit;
    std::uint32_t _garbleAbove;
    std::uint32_t _hostRate = LineRate::kBootBaud;
};

QList<std::uint32_t> toldRates(const BridgeAndChip& link)
{
    QList<std::uint32_t> rates;
    for (const QByteArray& body : link.baudRequests)
        rates << protocol::readWord(body, 0);
    return rates;
}

} // namespace

class TestLineRate : public QObject {
    Q_OBJECT

private slots:
    void ladderStartsAtTheRequestedRate_data();
    void ladderStartsAtTheRequestedRate();
    void raiseEndsAtTheFastestRateThatHolds_data();
    void raiseEndsAtTheFastestRateThatHolds();
    void stepDownThroughOurFlasherNamesTheOldRate();
    void chipLostAtAGarbledRateAsksForAReset();
    void chipLostWhileSteppingDownKeepsTheRungBelow();
    void noRateHoldingIsFatal();
};

void TestLineRate::ladderStartsAtTheRequestedRate_data()
{
    QTest::addColumn<std::uint32_t>("requested");
    QTest::addColumn<std::vector<std::uint32_t>>("ladder");
    QTest::newRow("1500000") << 1500000u << std::vector<std::uint32_t>{1500000, 921600, 460800, 230400, 115200};
    QTest::newRow("above the ladder") << 2000000u << std::vector<std::uint32_t>{2000000, 1500000, 921600, 460800, 230400, 115200};
    // A rate that is no rung leads the ladder, and the rungs below it follow: 500000, then 460800.
    QTest::newRow("between rungs") << 500000u << std::vector<std::uint32_t>{500000, 460800, 230400, 115200};
    QTest::newRow("a rung") << 460800u << std::vector<std::uint32_t>{460800, 230400, 115200};
    QTest::newRow("boot rate") << 115200u << std::vector<std::uint32_t>{115200};
    // Nothing is tried below the boot rate, so 9600 gives 115200 alone.
    QTest::newRow("below the boot rate") << 9600u << std::vector<std::uint32_t>{115200};
}

void TestLineRate::ladderStartsAtTheRequestedRate()
{
    QFETCH(std::uint32_t, requested);
    QFETCH(std::vector<std::uint32_t>, ladder);
    QCOMPARE(rateLadder(requested), ladder);
}

void TestLineRate::raiseEndsAtTheFastestRateThatHolds_data()
{
    QTest::addColumn<std::uint32_t>("requested");
    QTest::addColumn<std::uint32_t>("portLimit");
    QTest::addColumn<std::uint32_t>("garbleAbove");
    QTest::addColumn<std::uint32_t>("ending");
    QTest::addColumn<QList<std::uint32_t>>("told");
    QTest::addColumn<QString>("why"); // the line that says so; none at the rate asked for
    QTest::newRow("all holds") << 1500000u << kNoLimit << kNoLimit << 1500000u << QList<std::uint32_t>{1500000} << QString();
    QTest::newRow("port refuses 1500000") << 1500000u << 921600u << kNoLimit << 921600u << QList<std::uint32_t>{921600}
                                          << QStringLiteral("Port refused 1500000 baud; using 921600.\n");
    QTest::newRow("port refuses 1500000 and 921600") << 1500000u << 460800u << kNoLimit << 460800u << QList<std::uint32_t>{460800}
                                                     << QStringLiteral("Port refused 1500000 and 921600 baud; using 460800.\n");
    // The chip already runs at 115200, so falling all the way back needs no order: `told` is empty
    // though the port was asked for four faster rates.
    QTest::newRow("port refuses every fast rate") << 1500000u << 115200u << kNoLimit << 115200u << QList<std::uint32_t>{}
                                                  << QStringLiteral("Port refused 1500000, 921600, 460800 and 230400 baud; using 115200.\n");
    // Garbling shows only once the chip is at the rate, so 1500000 counts as told here, unlike a
    // rate the port refuses.
    QTest::newRow("line garbles above 921600") << 1500000u << kNoLimit << 921600u << 921600u << QList<std::uint32_t>{1500000, 921600}
                                               << QStringLiteral("Line garbled at 1500000 baud; using 921600.\n");
    QTest::newRow("port refuses, then the line garbles") << 1500000u << 921600u << 460800u << 460800u
                                                         << QList<std::uint32_t>{921600, 460800}
                                                         << QStringLiteral("Port refused 1500000 baud; line garbled at 921600 baud; using 460800.\n");
    QTest::newRow("boot rate asked for") << 115200u << kNoLimit << kNoLimit << 115200u << QList<std::uint32_t>{} << QString();
}

void TestLineRate::raiseEndsAtTheFastestRateThatHolds()
{
    QFETCH(std::uint32_t, requested);
    QFETCH(std::uint32_t, portLimit);
    QFETCH(std::uint32_t, garbleAbove);
    QFETCH(std::uint32_t, ending);
    QFETCH(QList<std::uint32_t>, told);
    QFETCH(QString, why);
    // No deafness in these rows: a garbled rate must leave the chip able to hear the next order
    // down.
    BridgeAndChip link(portLimit, garbleAbove, kNoLimit);
    CapturedConsole output;
    const Console console = output.console();
    Loader loader(link, console);
    LineRate rate(loader, requested, console);

    QVERIFY(rate.raise(Flasher::Rom));

    QCOMPARE(rate.current(), ending);
    QCOMPARE(link.chipRate, ending);
    QCOMPARE(toldRates(link), told);
    // The ROM takes 0 as the old rate; the chip is told only rates the port took.
    for (const QByteArray& body : link.baudRequests)
        QCOMPARE(protocol::readWord(body, 4), 0u);
    // The explaining lines in the table share "; using", so its absence shows that none was
    // printed. The others are matched at the end, since more output may come before.
    if (why.isEmpty())
        QVERIFY2(!output.out.contains(QStringLiteral("; using")), qPrintable(output.out));
    else
        QVERIFY2(output.out.endsWith(why), qPrintable(output.out));
    QCOMPARE(rate.atBottom(), ending == LineRate::kBootBaud);
}

// Our flasher scales its divider by the old rate over the new one.
void TestLineRate::stepDownThroughOurFlasherNamesTheOldRate()
{
    BridgeAndChip link(kNoLimit, kNoLimit, kNoLimit);
    CapturedConsole output;
    const Console console = output.console();
    Loader loader(link, console);
    LineRate rate(loader, 1500000, console);
    // This first order names 0 as the old rate, being sent for the ROM; the order after it is the
    // one under test.
    QVERIFY(rate.raise(Flasher::Rom));

    QVERIFY(rate.stepDown(QStringLiteral("Failed to write to target flash after 4 attempts"), Flasher::Stub));

    QCOMPARE(rate.current(), 921600u);
    QCOMPARE(link.baudRequests.size(), 2);
    QCOMPARE(protocol::readWord(link.baudRequests[1], 0), 921600u);
    QCOMPARE(protocol::readWord(link.baudRequests[1], 4), 1500000u);
    QVERIFY2(output.out.endsWith(QStringLiteral("Line garbled at 1500000 baud; stepping down to 921600.\n")), qPrintable(output.out));
}

// Nothing answers at 1500000 once the chip is there: it cannot be told to
// come down, and only a reset helps. 921600 was never tried, so it is next.
void TestLineRate::chipLostAtAGarbledRateAsksForAReset()
{
    // The order to go to 1500000 is itself heard and answered, since the chip is at 115200 when it
    // comes. From then on the chip is above 921600 and silent, even to an order to come down.
    BridgeAndChip link(kNoLimit, kNoLimit, 921600);
    CapturedConsole output;
    const Console console = output.console();
    Loader loader(link, console);
    LineRate rate(loader, 1500000, console);

    QVERIFY(!rate.raise(Flasher::Rom));

    QCOMPARE(link.chipRate, 1500000u);
    QVERIFY2(output.out.endsWith(QStringLiteral("Line garbled at 1500000 baud; the chip no longer answers: resetting it.\n")),
        qPrintable(output.out));
    link.chipRate = LineRate::kBootBaud;
    // Both ends have to be at the boot rate before the second raise: the fake ignores packets
    // while they differ.
    rate.backToBootRate();
    // The same LineRate object remembers that 1500000 garbled, so this climb starts below it and
    // names it again in its line.
    QVERIFY(rate.raise(Flasher::Rom));
    QCOMPARE(rate.current(), 921600u);
    QVERIFY2(output.out.endsWith(QStringLiteral("Line garbled at 1500000 baud; using 921600.\n")), qPrintable(output.out));
}

// The line held at 1500000, then died there in the write: the rate that
// could not be told is not held against 921600.
void TestLineRate::chipLostWhileSteppingDownKeepsTheRungBelow()
{
    BridgeAndChip link(kNoLimit, kNoLimit, kNoLimit);
    CapturedConsole output;
    const Console console = output.console();
    Loader loader(link, console);
    LineRate rate(loader, 1500000, console);
    QVERIFY(rate.raise(Flasher::Stub));
    // Set only now, so that the raise could succeed at 1500000 and the failure comes at a rate
    // that had held.
    link.deafAbove = 921600;

    // False because the order to go to 921600 gets no answer, not because 921600 failed.
    QVERIFY(!rate.stepDown(QStringLiteral("The chip stopped responding"), Flasher::Stub));

    QVERIFY2(output.out.endsWith(QStringLiteral("Line garbled at 1500000 baud; the chip no longer answers: resetting it.\n")),
        qPrintable(output.out));
    link.chipRate = LineRate::kBootBaud;
    rate.backToBootRate();
    QVERIFY(rate.raise(Flasher::Rom));
    QCOMPARE(rate.current(), 921600u);
}

void TestLineRate::noRateHoldingIsFatal()
{
    // A limit of 0 garbles 115200 too, so no rung is left to fall back on.
    BridgeAndChip link(kNoLimit, 0, kNoLimit);
    CapturedConsole output;
    const Console console = output.console();
    Loader loader(link, console);
    LineRate rate(loader, 460800, console);
    try {
        rate.raise(Flasher::Rom);
        // QFAIL covers the case where raise() returns: without it the test would pass with no
        // exception thrown.
        QFAIL("a line that garbles at every rate must end the run");
    } catch (const FatalError& error) {
        QCOMPARE(error.message(), QStringLiteral("No line rate holds: line garbled at 460800, 230400 and 115200 baud. "
                                                 "Check the cable, the USB hub and the serial adapter."));
    }
}

QTEST_GUILESS_MAIN(TestLineRate)
#include "tst_line_rate.moc"
