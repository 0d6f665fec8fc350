#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "loader/loader.h"
#include "recording_link.h"

#include <QTest>

using namespace engine;
using namespace enginetest;
using namespace std::chrono_literals;
using protocol::Op;

namespace {

QByteArray syncReplies()
{
    QByteArray frames;
    for (int i = 0; i < 8; ++i)
        frames += replyFrame(Op::Sync, {}, 0x20120707);
    return frames;
}

// A chip that answers READ_REG at once, late (only once a probe is queued
// behind it, as a busy ROM would), never, or not at all; that is reset by
// the request (its banner at another rate, then nothing); or whose every
// answer is garbled. `probesIgnored` probes vanish before one is answered.
struct ScriptedChip {
    enum Mode { InTime, Late, Lost, Dead, ResetByIt, Garbled } mode = InTime;
    int probesIgnored = 0;
    int probes = 0;
    int reads = 0;
    bool readPending = false;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray noise("\x13\x7f\x55\x99", 4);
        if (mode == Dead)
            return {};
        if (mode == ResetByIt)
            return op == Op::ReadReg ? noise : QByteArray();
        if (mode == Garbled)
            return noise;
        if (op == Op::ReadReg) {
            ++reads;
            readPending = mode == Late;
            return mode == InTime ? replyFrame(Op::ReadReg, {}, 0x1234) : QByteArray();
        }
        if (op != Op::Sync || ++probes <= probesIgnored)
            return {};
        QByteArray out = readPending ? replyFrame(Op::ReadReg, {}, 0x1234) : QByteArray();
        readPending = false;
        return out + syncReplies();
    }
};

int syncsWritten(const RecordingLink& link)
{
    int count = 0;
    slip::Decoder decoder;
    for (const QByteArray& bytes : link.written) {
        std::vector<QByteArray> frames;
        decoder.feed(bytes, frames);
        for (const QByteArray& frame : frames)
            count += frame.at(1) == static_cast<char>(Op::Sync);
    }
    return count;
}

} // namespace

class TestEngineProbe : public QObject {
    Q_OBJECT

private slots:
    void lateReplyIsProbed_data();
    void lateReplyIsProbed();
    void lostReplyIsRequestedAgain();
    void probeAnswersThatNeverCameAreNotAwaitedLater();
    void firstProblemJoinsTheFinalError();
};

void TestEngineProbe::lateReplyIsProbed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("probesIgnored");
    QTest::addColumn<int>("outcome"); // 0 reply, 1 lost, 2 chip silent, 3 line garbled
    QTest::addColumn<int>("probes");
    QTest::addColumn<QString>("note");
    QTest::newRow("in time") << int(ScriptedChip::InTime) << 0 << 0 << 0 << QString();
    QTest::newRow("late") << int(ScriptedChip::Late) << 0 << 0 << 1 << QStringLiteral("The reply to register 1 came late");
    QTest::newRow("lost") << int(ScriptedChip::Lost) << 0 << 1 << 1
                          << QStringLiteral("No reply to register 1, yet the chip answered SYNC");
    QTest::newRow("lost, first probe lost too") << int(ScriptedChip::Lost) << 1 << 1 << 2
                                                << QStringLiteral("No reply to register 1, yet the chip answered SYNC");
    // Probes at 0.3 and 0.9 s of a 2.5 s worst case: a third would not fit
    // in the chip's receive FIFO beside two unanswered.
    QTest::newRow("dead") << int(ScriptedChip::Dead) << 0 << 2 << 2 << QString();
    QTest::newRow("reset: noise once, then nothing") << int(ScriptedChip::ResetByIt) << 0 << 2 << 2 << QString();
    QTest::newRow("garbled answers to every probe") << int(ScriptedChip::Garbled) << 0 << 3 << 2 << QString();
}

void TestEngineProbe::lateReplyIsProbed()
{
    QFETCH(int, mode);
    QFETCH(int, probesIgnored);
    QFETCH(int, outcome);
    QFETCH(int, probes);
    QFETCH(QString, note);
    ScriptedChip chip{static_cast<ScriptedChip::Mode>(mode), probesIgnored};
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return chip.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);

    try {
        const auto reply = loader.exchange(Op::ReadReg, protocol::words({0x60008844}), ReplyWindow{0ms, 2500ms},
            QStringLiteral("register 1"));
        QCOMPARE(reply.has_value(), outcome == 0);
        QVERIFY(outcome < 2);
        if (reply)
            QCOMPARE(reply->value, 0x1234u);
    } catch (const ChipSilent& error) {
        // Not a byte came back: the chip's silence, not the line's fault.
        QCOMPARE(outcome, 2);
        QVERIFY2(error.message().startsWith(QStringLiteral("The chip stopped answering (no reply to register 1, nor a byte to 2 SYNC")),
            qPrintable(error.message()));
        QVERIFY2(error.message().endsWith(QStringLiteral("it may have been reset, lost power or been unplugged.")), qPrintable(error.message()));
    } catch (const LineFailure& error) {
        QCOMPARE(outcome, 3);
        QVERIFY2(error.message().startsWith(QStringLiteral("The chip stopped responding: no reply to register 1, nor to 2 SYNC")),
            qPrintable(error.message()));
    }
    QCOMPARE(syncsWritten(link), probes);
    QVERIFY2(sinks.out.contains(note), qPrintable(sinks.out));
    QCOMPARE(loader.problems().first().isEmpty(), outcome == 0);
    // The probe's answers do not stand in for the next request's reply.
    if (outcome < 2) {
        chip.mode = ScriptedChip::InTime;
        const auto next = loader.exchange(Op::ReadReg, protocol::words({0x60008848}), ReplyWindow{0ms, 2000ms}, QStringLiteral("register 2"));
        QVERIFY(next && next->op == static_cast<std::uint8_t>(Op::ReadReg));
    }
}

// A request that may be repeated is sent again once the chip shows its reply
// was lost; three losses in a row end the run.
void TestEngineProbe::lostReplyIsRequestedAgain()
{
    ScriptedChip chip{ScriptedChip::Lost};
    RecordingLink link;
    int lostLeft = 1;
    link.responder = [&](const QByteArray& packet) {
        if (packet.at(1) == static_cast<char>(Op::ReadReg) && lostLeft-- <= 0)
            chip.mode = ScriptedChip::InTime;
        return chip.answer(packet);
    };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);
    QCOMPARE(loader.readRegister(0x60008844), 0x1234u);
    QCOMPARE(chip.reads, 2);
    QVERIFY(sinks.out.contains(QStringLiteral("No reply to the request to read register 0x60008844 (try 1 of 3).")));

    chip.mode = ScriptedChip::Lost;
    lostLeft = 100;
    try {
        loader.readRegister(0x60008848);
        QFAIL("three lost replies must end the run");
    } catch (const FatalError& error) {
        QCOMPARE(error.message(), QStringLiteral("Failed to read register 0x60008848: the chip answers SYNC, yet 3 replies in a row were lost."));
    }
}

// A probe the chip never read leaves answers owed that will never come; a
// later wait must not take its first fresh answer for one of them, or every
// lost reply after it costs another probe interval.
void TestEngineProbe::probeAnswersThatNeverCameAreNotAwaitedLater()
{
    ScriptedChip chip{ScriptedChip::Lost, /*probesIgnored=*/ 1};
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return chip.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);

    for (const QString& what : {QStringLiteral("register 1"), QStringLiteral("register 2"), QStringLiteral("register 3")})
        QVERIFY(!loader.exchange(Op::ReadReg, protocol::words({0x60008844}), ReplyWindow{0ms, 2500ms}, what).has_value());

    // Two probes for the first (one vanished), one each for the others.
    QCOMPARE(syncsWritten(link), 4);
    QCOMPARE(sinks.out.count(QStringLiteral("yet the chip answered SYNC")), 3);
}

void TestEngineProbe::firstProblemJoinsTheFinalError()
{
    ProblemLog log;
    QCOMPARE(log.annotate(QStringLiteral("Bad.")), QStringLiteral("Bad."));
    log.note(QStringLiteral("no reply to block 3"));
    log.note(QStringLiteral("no reply to block 9"));
    QCOMPARE(log.last(), QStringLiteral("no reply to block 9"));
    QCOMPARE(log.annotate(QStringLiteral("The chip stopped responding: no reply to block 9.")),
        QStringLiteral("The chip stopped responding: no reply to block 9.\nFirst problem: no reply to block 3."));
    QCOMPARE(log.annotate(QStringLiteral("Failed after no reply to block 3.")), QStringLiteral("Failed after no reply to block 3."));
}

QTEST_GUILESS_MAIN(TestEngineProbe)
#include "tst_engine_probe.moc"
