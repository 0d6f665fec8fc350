#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "inflate_all.h"
#include "loader/stub_loader.h"
#include "recording_link.h"
#include "write/deflate_upload.h"

#include <QRandomGenerator>
#include <QTest>

using namespace engine;
using namespace enginetest;
using protocol::Op;

namespace {

constexpr std::uint32_t kRomSync = 0x20120707;

QByteArray greetingFrame(std::uint32_t maxBlock = 0x8000)
{
    return slip::encode(QByteArrayLiteral("OHAI") + protocol::words({1, maxBlock, 0}));
}

QByteArray syncAnswer(std::uint32_t value, int frames)
{
    QByteArray out;
    for (int i = 0; i < frames; ++i)
        out += replyFrame(Op::Sync, {}, value);
    return out;
}

// A tiny flasher image: 0x2000 bytes of text, 100 of data.
struct FakeImage {
    std::vector<std::uint8_t> text = std::vector<std::uint8_t>(0x2000, 0x13);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100, 0x5A);
    stub::Image image{{0x40380000, text}, {0x3FC90000, data}, 0x40380004, 0x3FC90100, 0x3FC90200};
};

// The ROM's RAM loader, then whoever runs after MEM_END.
struct ScriptedRam {
    enum class After { Greets, GreetsWithoutEndReply, RomStays, SilentButSyncs, Silent } after = After::Greets;
    int refuseMemData = -1; // the MEM_DATA (counted over the run) refused
    QList<QList<std::uint32_t>> begins;
    QByteArray received;
    QList<std::uint32_t> end;
    bool jumped = false;
    int memData = 0;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        if (jumped) {
            if (op == Op::Sync && after == After::SilentButSyncs)
                return syncAnswer(0, 1);
            return {};
        }
        switch (op) {
        case Op::MemBegin:
            begins << QList<std::uint32_t>{protocol::readWord(body, 0), protocol::readWord(body, 4), protocol::readWord(body, 8),
                protocol::readWord(body, 12)};
            return replyFrame(op);
        case Op::MemData: {
            const QByteArray block = body.mid(16);
            const bool checksumOk = static_cast<std::uint8_t>(packet.at(4)) == protocol::checksum(block);
            if (memData++ == refuseMemData || !checksumOk)
                return replyFrame(op, {}, 0, 1);
            received += block;
            return replyFrame(op);
        }
        case Op::MemEnd:
            end = {protocol::readWord(body, 0), protocol::readWord(body, 4)};
            jumped = after != After::RomStays;
            if (after == After::Greets)
                return replyFrame(op) + greetingFrame();
            if (after == After::GreetsWithoutEndReply)
                return greetingFrame();
            return after == After::RomStays ? replyFrame(op) : QByteArray();
        case Op::Sync: return syncAnswer(kRomSync, 8);
        default: return replyFrame(op, {}, 0, 1);
        }
    }
};

// Our flasher's write commands as stub/PROTOCOL.md defines them, with faults
// to order: an acknowledgement lost, a block refused as mangled, or an error
// in the background work reported on the next block.
struct ScriptedFlasher {
    QSet<int> loseAckOf;    // data packets received (over the run, from 0) whose reply is lost
    QSet<int> badChecksum;  // ... answered C1, nothing applied
    int failWorkAt = -1;    // ... answered C7 with the confirmed count
    struct Write {
        QList<std::uint32_t> begin;
        QByteArray data;
        QList<std::uint32_t> seqs;
    };
    QList<Write> writes;
    int packets = 0;
    int ends = 0;
    std::int64_t lastAccepted = -1;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        if (op == Op::Sync)
            return syncAnswer(0, 1);
        if (op == Op::FlashDeflBegin) {
            QList<std::uint32_t> words;
            for (qsizetype at = 0; at + 4 <= body.size(); at += 4)
                words << protocol::readWord(body, at);
            writes.append({words, {}, {}});
            lastAccepted = -1;
            return replyFrame(op);
        }
        if (op == Op::FlashDeflEnd) {
            ++ends;
            return replyFrame(op, {}, static_cast<std::uint32_t>(inflateAll(writes.last().data).size()));
        }
        if (op != Op::FlashDeflData)
            return replyFrame(op, {}, 0, 1);
        const int index = packets++;
        const std::uint32_t seq = protocol::readWord(body, 4);
        Write& write = writes.last();
        const auto confirmed = static_cast<std::uint32_t>(write.data.size() / 2); // of the compressed stream; enough for a test
        QByteArray reply;
        if (badChecksum.contains(index)) {
            reply = statusWithCode(replyFrame(op, {}, confirmed, 1), protocol::kStubBadChecksum);
        } else if (index == failWorkAt) {
            reply = statusWithCode(replyFrame(op, {}, 0x3456, 1), 0xC7);
        } else if (seq == lastAccepted) {
            reply = replyFrame(op, {}, confirmed); // a repeat: acknowledged again, not applied
        } else if (seq == static_cast<std::uint32_t>(lastAccepted + 1)) {
            write.data += body.mid(16);
            write.seqs << seq;
            lastAccepted = seq;
            reply = replyFrame(op, {}, confirmed);
        } else {
            reply = statusWithCode(replyFrame(op, {}, confirmed, 1), 0xC5);
        }
        return loseAckOf.contains(index) ? QByteArray() : reply;
    }

    static QByteArray statusWithCode(const QByteArray& frame, std::uint8_t code)
    {
        std::vector<QByteArray> frames;
        slip::Decoder decoder;
        decoder.feed(frame, frames);
        QByteArray raw = frames.front();
        raw[raw.size() - 3] = static_cast<char>(code);
        return slip::encode(raw);
    }
};

} // namespace

class TestEngineStub : public QObject {
    Q_OBJECT

private slots:
    void startsOrSaysWhyNot_data();
    void startsOrSaysWhyNot();
    void writesThroughTheFlasher_data();
    void writesThroughTheFlasher();
};

void TestEngineStub::startsOrSaysWhyNot_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("refuseMemData");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("problem");
    using After = ScriptedRam::After;
    using Outcome = StubStart::Outcome;
    QTest::newRow("greets") << int(After::Greets) << -1 << int(Outcome::Running) << QString();
    QTest::newRow("MEM_END reply lost, greets") << int(After::GreetsWithoutEndReply) << -1 << int(Outcome::Running) << QString();
    QTest::newRow("MEM_DATA refused") << int(After::Greets) << 1 << int(Outcome::RomLoader)
                                      << QStringLiteral("MEM_DATA block 1 was refused (result was 01000000");
    QTest::newRow("ROM still there") << int(After::RomStays) << -1 << int(Outcome::RomLoader)
                                     << QStringLiteral("the ROM loader still answers after MEM_END");
    QTest::newRow("greeting lost, flasher answers SYNC") << int(After::SilentButSyncs) << -1 << int(Outcome::Running) << QString();
    QTest::newRow("silent") << int(After::Silent) << -1 << int(Outcome::Unreachable)
                            << QStringLiteral("no greeting and no answer to SYNC after MEM_END");
}

void TestEngineStub::startsOrSaysWhyNot()
{
    QFETCH(int, after);
    QFETCH(int, refuseMemData);
    QFETCH(int, outcome);
    QFETCH(QString, problem);
    FakeImage fake;
    ScriptedRam ram;
    ram.after = static_cast<ScriptedRam::After>(after);
    ram.refuseMemData = refuseMemData;
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return ram.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);

    const StubStart start = startStub(loader, fake.image, console);

    QCOMPARE(int(start.outcome), outcome);
    QVERIFY2(start.problem.startsWith(problem), qPrintable(start.problem));
    QVERIFY(sinks.out.startsWith(QStringLiteral("Uploading stub...\n")));
    if (refuseMemData >= 0)
        return;
    // Both segments in 0x1800-byte blocks at their addresses, then a jump to the entry.
    QCOMPARE(ram.begins, (QList<QList<std::uint32_t>>{{0x2000, 2, 0x1800, 0x40380000}, {100, 1, 0x1800, 0x3FC90000}}));
    QCOMPARE(ram.received, QByteArray(0x2000, 0x13) + QByteArray(100, 0x5A));
    QCOMPARE(ram.end, (QList<std::uint32_t>{0, 0x40380004}));
    QVERIFY(sinks.out.contains(QStringLiteral("Running stub...\n")));
    QCOMPARE(sinks.out.contains(QStringLiteral("Stub running...\n")), outcome == int(StubStart::Outcome::Running));
    if (outcome == int(StubStart::Outcome::Running))
        QCOMPARE(start.greeting.maxBlock, 0x8000u);
}

void TestEngineStub::writesThroughTheFlasher_data()
{
    QTest::addColumn<QList<int>>("loseAckOf");
    QTest::addColumn<QList<int>>("badChecksum");
    QTest::addColumn<int>("failWorkAt");
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("note");
    QTest::newRow("clean") << QList<int>{} << QList<int>{} << -1 << 1 << QString();
    QTest::newRow("lost acknowledgement, first block") << QList<int>{0} << QList<int>{} << -1 << 1
                                                        << QStringLiteral("Sending block 0 again (no reply to block 0)");
    QTest::newRow("lost acknowledgement, middle and last") << QList<int>{4, 10} << QList<int>{} << -1 << 1
                                                            << QStringLiteral("Sending block 9 again (no reply to block 9)");
    QTest::newRow("mangled block") << QList<int>{} << QList<int>{3} << -1 << 1
                                   << QStringLiteral("Sending block 3 again (block 3 was refused (result was 01C10000: Bad data checksum))");
    QTest::newRow("background error") << QList<int>{} << QList<int>{} << 5 << 2
                                      << QStringLiteral("Recovering: block 5 was refused (result was 01C70000");
}

void TestEngineStub::writesThroughTheFlasher()
{
    QFETCH(QList<int>, loseAckOf);
    QFETCH(QList<int>, badChecksum);
    QFETCH(int, failWorkAt);
    QFETCH(int, writes);
    QFETCH(QString, note);
    ScriptedFlasher flasher;
    flasher.loseAckOf = QSet<int>(loseAckOf.begin(), loseAckOf.end());
    flasher.badChecksum = QSet<int>(badChecksum.begin(), badChecksum.end());
    flasher.failWorkAt = failWorkAt;
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return flasher.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);
    loader.setRepliesPerSync(1);
    loader.setBaudRate(1500000);
    FlashImage image;
    image.address = 0x20000;
    image.data = QByteArray(300000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(image.data.data()), image.data.size() / 4);
    UploadSettings settings;
    settings.flasher = Flasher::Stub;
    settings.blockSize = 0x8000;

    const UploadResult result = uploadCompressed(loader, image, settings, console);

    QVERIFY2(sinks.out.contains(note), qPrintable(sinks.out));
    QCOMPARE(flasher.writes.size(), writes);
    QCOMPARE(result.blockSize, 0x8000u);
    // The exact size, not rounded: the flasher checks the stream against it.
    // The block count is announced before the stream is made, so it is the
    // most the stream can need; the flasher does not use it.
    const auto& first = flasher.writes.first();
    QCOMPARE(first.begin.value(0), 300000u);
    QCOMPARE(first.begin.mid(2, 2), (QList<std::uint32_t>{0x8000, 0x20000}));
    QVERIFY(first.begin.value(1) >= static_cast<std::uint32_t>((result.compressedSize + 0x7FFF) / 0x8000));
    const auto& last = flasher.writes.last();
    const std::uint32_t restart = last.begin.value(3) - 0x20000;
    QCOMPARE(inflateAll(last.data), image.data.mid(restart));
    for (int i = 0; i < last.seqs.size(); ++i)
        QCOMPARE(last.seqs[i], std::uint32_t(i));
    // After an error the new write starts at the confirmed count's sector.
    QCOMPARE(restart, writes == 1 ? 0u : 0x3000u);
    QCOMPARE(flasher.ends, 1);
    QCOMPARE(result.resends, static_cast<int>(loseAckOf.size() + badChecksum.size()));
}

QTEST_GUILESS_MAIN(TestEngineStub)
#include "tst_engine_stub.moc"
