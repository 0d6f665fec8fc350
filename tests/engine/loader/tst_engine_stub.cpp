/*
 * Runs the engine's stub start-up and compressed upload against scripted devices instead of
 * hardware. Each test hangs a device on the link's responder, so a packet the engine sends goes to
 * answer() and the returned bytes are what the engine gets to read. ScriptedRam plays the ROM
 * until MEM_END and then whatever took over; ScriptedFlasher applies write commands and injects
 * faults chosen by packet index. Both record what they received, and the tests compare that
 * record, the engine's result and its console text with the expected course. The devices count
 * over a whole run, so each data row builds a fresh one.
 */
#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "inflate_all.h"
#include "loader/stub_loader.h"
#include "recording_link.h"
#include "write/deflate_upload.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

using namespace engine;
using namespace enginetest;
using protocol::Op;

namespace {

// The value in the scripted ROM's SYNC replies; the flasher's carry 0.
constexpr std::uint32_t kRomSync = 0x20120707;

// The greeting is a SLIP frame of its own, "OHAI" and five words, without the header of a reply.
// The second word is the block limit that startsOrSaysWhyNot expects back as greeting.maxBlock.
QByteArray greetingFrame(std::uint32_t maxBlock = 0x8000)
{
    return slip::encode(QByteArrayLiteral("OHAI") + protocol::words({2, maxBlock, 0, 0x1640C8, 0}));
}

// The scripted ROM answers one SYNC with eight frames, the flasher with a single one, so callers
// choose the count as well as the value.
QByteArray syncAnswer(std::uint32_t value, int frames)
{
    QByteArray out;
    for (int i = 0; i < frames; ++i)
        out += replyFrame(Op::Sync, {}, value);
    return out;
}

// A tiny flasher image: 0x2000 bytes of text, 100 of data.
struct FakeImage {
    // Keep text and data declared before image: members are initialized in declaration order and
    // image is built from both. 0x2000 bytes exceed one 0x1800-byte block, so the text takes two
    // blocks and the data one.
    std::vector<std::uint8_t> text = std::vector<std::uint8_t>(0x2000, 0x13);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100, 0x5A);
    stub::Image image{{0x40380000, text}, {0x3FC90000, data}, 0x40380004, 0x3FC90100, 0x3FC90200};
};

// The ROM's RAM loader, then whoever runs after MEM_END.
struct ScriptedRam {
    enum class After { Greets, GreetsWithoutEndReply, RomStays, SilentButSyncs, Silent } after = After::Greets;
    int refuseMemData = -1; // the first MEM_DATA (counted over the run) refused
    int refusals = 1;       // ... and how many in a row from it
    QList<QList<std::uint32_t>> begins;
    QByteArray received;
    QList<std::uint32_t> end;
    // Set once MEM_END has handed over control; from then on the ROM's commands get no answer.
    bool jumped = false;
    // Counts refused blocks too and is not reset by MEM_BEGIN. With refuseMemData 1 and refusals
    // 1, the second block is refused and its resend, index 2, is accepted.
    int memData = 0;

    // The packet comes without SLIP framing: op in byte 1, check in the word at 4, body from byte
    // 8.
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
            // Total size, block count, block size and load address, in that order.
            begins << QList<std::uint32_t>{protocol::readWord(body, 0), protocol::readWord(body, 4), protocol::readWord(body, 8),
                protocol::readWord(body, 12)};
            return replyFrame(op);
        case Op::MemData: {
            // Sixteen bytes of block header come before the data, and the checksum covers the data
            // only.
            const QByteArray block = body.mid(16);
            const bool checksumOk = static_cast<std::uint8_t>(packet.at(4)) == protocol::checksum(block);
            const int index = memData++;
            // A refused block is not added to received, so the final comparison holds only if the
            // engine sends it again, exactly once.
            if ((refuseMemData >= 0 && index >= refuseMemData && index < refuseMemData + refusals) || !checksumOk)
                return replyFrame(op, {}, 0, 1);
            received += block;
            return replyFrame(op);
        }
        case Op::MemEnd:
            end = {protocol::readWord(body, 0), protocol::readWord(body, 4)};
            // In every mode but RomStays the ROM is gone from here on, even where the reply to
            // MEM_END is withheld.
            jumped = after != After::RomStays;
            // Reply and greeting arrive in one burst, so the engine must not lose the greeting
            // while it reads the reply.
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
    QSet<int> badCrc;       // ... answered CB (as if mangled on the way), nothing applied
    QSet<int> breakCheckOf; // ... acknowledged with a confirmed count that fails the reply's check
    int failWorkAt = -1;    // ... answered C7 with the confirmed count
    struct Write {
        QList<std::uint32_t> begin;
        QByteArray data;
        QList<std::uint32_t> seqs;
    };
    QList<Write> writes;
    // Counts data packets over the run, resends included. The fault sets refer to this count, not
    // to block numbers: a fault at 3 and 4 hits block 3 and then its resend.
    int packets = 0;
    int ends = 0;
    int requestsWithoutCrc = 0; // requests whose CRC did not hold as the engine sent them
    // Wider than a sequence number and signed, so that -1 equals no block and -1 + 1 lets block 0
    // in.
    std::int64_t lastAccepted = -1;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        // A mismatch is only counted, not refused, so the upload goes on and the test can report
        // the total at the end.
        if (protocol::readWord(packet, 4) != protocol::stubRequestCrc(op, body))
            ++requestsWithoutCrc;
        // Sealing comes last because the check must cover the final status code.
        return sealed(respond(op, body));
    }

    QByteArray respond(Op op, const QByteArray& body)
    {
        if (op == Op::Sync)
            return syncAnswer(0, 1);
        if (op == Op::FlashDeflBegin) {
            QList<std::uint32_t> words;
            for (qsizetype at = 0; at + 4 <= body.size(); at += 4)
                words << protocol::readWord(body, at);
            // Data and end commands act on the newest write, so a begin has to come first. Each
            // begin starts numbering from block 0 again.
            writes.append({words, {}, {}});
            lastAccepted = -1;
            return replyFrame(op);
        }
        if (op == Op::FlashDeflEnd) {
            ++ends;
            // The reply's value is the size of the inflated stream, which gives the engine the
            // length that was really written.
            return replyFrame(op, {}, static_cast<std::uint32_t>(inflateAll(writes.last().data).size()));
        }
        if (op != Op::FlashDeflData)
            return replyFrame(op, {}, 0, 1);
        const int index = packets++;
        const std::uint32_t seq = protocol::readWord(body, 4);
        Write& write = writes.last();
        // Taken before the current block is applied, so it covers earlier blocks only.
        const auto confirmed = static_cast<std::uint32_t>(write.data.size() / 2); // of the compressed stream; enough for a test
        QByteArray reply;
        if (badCrc.contains(index)) {
            reply = statusWithCode(replyFrame(op, {}, confirmed, 1), protocol::kStubBadCrc);
        } else if (index == failWorkAt) {
            // 0x3456 lies inside a sector on purpose: the restart has to round down to 0x3000. As
            // packets keeps counting after the restart, the fault strikes once.
            reply = statusWithCode(replyFrame(op, {}, 0x3456, 1), 0xC7);
        } else if (seq == lastAccepted) {
            // This happens when an acknowledgement was lost or broken: the block is already in
            // data, and adding it twice would corrupt the stream.
            reply = replyFrame(op, {}, confirmed); // a repeat: acknowledged again, not applied
        } else if (seq == static_cast<std::uint32_t>(lastAccepted + 1)) {
            write.data += body.mid(16);
            write.seqs << seq;
            lastAccepted = seq;
            reply = replyFrame(op, {}, confirmed);
        } else {
            // A gap in the numbering is refused and leaves data as it was.
            reply = statusWithCode(replyFrame(op, {}, confirmed, 1), 0xC5);
        }
        // Keyed by the reply before sealing, which is the form sealed() gets to look up.
        if (breakCheckOf.contains(index))
            brokenCheck.insert(reply);
        return loseAckOf.contains(index) ? QByteArray() : reply;
    }

    // Replies this flasher sends with a bit flipped after their check.
    QSet<QByteArray> brokenCheck;

    // Each frame with the check our flasher puts in a reply's two last bytes.
    QByteArray sealed(const QByteArray& wire)
    {
        std::vector<QByteArray> frames;
        slip::Decoder decoder;
        decoder.feed(wire, frames);
        const bool breakIt = brokenCheck.remove(wire); // once: its resend goes through
        QByteArray out;
        for (QByteArray raw : frames) {
            // The CRC skips the first byte and the two bytes that will hold it. In a 12-byte reply
            // it covers bytes 1 to 9, and its low 16 bits go into bytes 10 and 11, low byte first.
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(raw.constData()) + 1, static_cast<uInt>(raw.size() - 3));
            raw[raw.size() - 2] = static_cast<char>(crc & 0xFF);
            raw[raw.size() - 1] = static_cast<char>((crc >> 8) & 0xFF);
            if (breakIt)
                raw[5] = static_cast<char>(raw.at(5) ^ 0x10); // the confirmed count, flipped on the way
            out += slip::encode(raw);
        }
        return out;
    }

    // Puts the code in the second of the four status bytes, third from the end, since the last two
    // are kept for the check. The frame is unescaped first because escapes would shift positions.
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

// With refuseMemData 1 the second text block fails, leaving 0x800 bytes at 0x40381800, sent as two
// blocks of 0x400. With 100 refusals the first small block fails as well, hence "block 0" in the
// expected problem.
void TestEngineStub::startsOrSaysWhyNot_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("refuseMemData");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("problem");
    using After = ScriptedRam::After;
    using Outcome = StubStart::Outcome;
    QTest::newRow("greets") << int(After::Greets) << -1 << 0 << int(Outcome::Running) << QString();
    QTest::newRow("MEM_END reply lost, greets") << int(After::GreetsWithoutEndReply) << -1 << 0 << int(Outcome::Running) << QString();
    QTest::newRow("a MEM_DATA refused: the rest in small blocks") << int(After::Greets) << 1 << 1 << int(Outcome::Running) << QString();
    QTest::newRow("MEM_DATA refused again and again") << int(After::Greets) << 1 << 100 << int(Outcome::RomLoader)
                                                      << QStringLiteral("MEM_DATA block 0 was refused (result was 01000000");
    QTest::newRow("ROM still there") << int(After::RomStays) << -1 << 0 << int(Outcome::RomLoader)
                                     << QStringLiteral("the ROM loader still answers after MEM_END");
    QTest::newRow("greeting lost, flasher answers SYNC") << int(After::SilentButSyncs) << -1 << 0 << int(Outcome::Running) << QString();
    QTest::newRow("silent") << int(After::Silent) << -1 << 0 << int(Outcome::Unreachable)
                            << QStringLiteral("no greeting and no answer to SYNC after MEM_END");
}

void TestEngineStub::startsOrSaysWhyNot()
{
    QFETCH(int, after);
    QFETCH(int, refuseMemData);
    QFETCH(int, refusals);
    QFETCH(int, outcome);
    QFETCH(QString, problem);
    FakeImage fake;
    ScriptedRam ram;
    ram.after = static_cast<ScriptedRam::After>(after);
    ram.refuseMemData = refuseMemData;
    ram.refusals = refusals;
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return ram.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);

    const StubStart start = startStub(loader, fake.image, console);

    QCOMPARE(int(start.outcome), outcome);
    QVERIFY2(start.problem.startsWith(problem), qPrintable(start.problem));
    QVERIFY(sinks.out.startsWith(QStringLiteral("Uploading stub...\n")));
    // An upload given up halfway has no full record to compare. The ROM-stays and silent rows do
    // go on, since there the whole image was sent before the start failed.
    if (outcome != int(StubStart::Outcome::Running) && refuseMemData >= 0)
        return;
    // Both segments in 0x1800-byte blocks at their addresses, then a jump to
    // the entry; after a refused block the rest of its segment from there.
    if (refuseMemData >= 0)
        QCOMPARE(ram.begins, (QList<QList<std::uint32_t>>{{0x2000, 2, 0x1800, 0x40380000}, {0x800, 2, 0x400, 0x40381800}, {100, 1, 0x1800, 0x3FC90000}}));
    else
        QCOMPARE(ram.begins, (QList<QList<std::uint32_t>>{{0x2000, 2, 0x1800, 0x40380000}, {100, 1, 0x1800, 0x3FC90000}}));
    // Text before data, each byte once, whatever was refused on the way.
    QCOMPARE(ram.received, QByteArray(0x2000, 0x13) + QByteArray(100, 0x5A));
    QCOMPARE(ram.end, (QList<std::uint32_t>{0, 0x40380004}));
    QVERIFY(sinks.out.contains(QStringLiteral("Running stub...\n")));
    QCOMPARE(sinks.out.contains(QStringLiteral("Stub running...\n")), outcome == int(StubStart::Outcome::Running));
    if (outcome == int(StubStart::Outcome::Running))
        QCOMPARE(start.greeting.maxBlock, 0x8000u);
}

// Notes name blocks while the fault columns name packets. Losing packet 4 makes packet 5 a resend,
// so packet 10 carries block 9, the last of ten. In the "larger again" row the eight small blocks
// are 3 to 10, so the size doubles from block 11.
void TestEngineStub::writesThroughTheFlasher_data()
{
    QTest::addColumn<QList<int>>("loseAckOf");
    QTest::addColumn<QList<int>>("badCrc");
    QTest::addColumn<QList<int>>("breakCheckOf");
    QTest::addColumn<int>("failWorkAt");
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("note");
    const QList<int> none;
    QTest::newRow("clean") << none << none << none << -1 << 1 << QString();
    QTest::newRow("lost acknowledgement, first block") << QList<int>{0} << none << none << -1 << 1
                                                        << QStringLiteral("Sending block 0 again (no reply to block 0)");
    QTest::newRow("lost acknowledgement, middle and last") << QList<int>{4, 10} << none << none << -1 << 1
                                                            << QStringLiteral("Sending block 9 again (no reply to block 9)");
    QTest::newRow("mangled block") << none << QList<int>{3} << none << -1 << 1
                                   << QStringLiteral("Sending block 3 again (block 3 was refused (result was 01CB");
    // Two in a row where the rate cannot go lower: the block is cut again,
    // smaller, from where it began, and the stream stays whole.
    QTest::newRow("mangled twice in a row: cut again smaller") << none << QList<int>{3, 4} << none << -1 << 1
                                                               << QStringLiteral("Blocks of 0x1000 bytes from block 3 (block 3 was mangled).");
    // ... and eight blocks in a row through: twice the size again.
    QTest::newRow("mangled twice in a row, then a clean line: larger again") << none << QList<int>{3, 4} << none << -1 << 1
                                                                            << QStringLiteral("Blocks of 0x2000 bytes from block 11 (the last blocks went through).");
    QTest::newRow("acknowledgement failing its check") << none << none << QList<int>{2} << -1 << 1
                                                        << QStringLiteral("Sending block 2 again (no reply to block 2)");
    // The only row with two writes: a block refused for failed background work is not resent, the
    // upload begins anew instead.
    QTest::newRow("background error") << none << none << none << 5 << 2
                                      << QStringLiteral("Recovering: block 5 was refused (result was 01C7");
}

void TestEngineStub::writesThroughTheFlasher()
{
    QFETCH(QList<int>, loseAckOf);
    QFETCH(QList<int>, badCrc);
    QFETCH(QList<int>, breakCheckOf);
    QFETCH(int, failWorkAt);
    QFETCH(int, writes);
    QFETCH(QString, note);
    ScriptedFlasher flasher;
    flasher.loseAckOf = QSet<int>(loseAckOf.begin(), loseAckOf.end());
    flasher.badCrc = QSet<int>(badCrc.begin(), badCrc.end());
    flasher.breakCheckOf = QSet<int>(breakCheckOf.begin(), breakCheckOf.end());
    flasher.failWorkAt = failWorkAt;
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return flasher.answer(packet); };
    CapturedConsole sinks;
    const Console console = sinks.console(Verbosity::Verbose);
    Loader loader(link, console);
    // startStub does not run here, so the loader is set up by hand for a flasher that answers SYNC
    // with one frame.
    loader.setRepliesPerSync(1);
    loader.setStubFraming(true);
    loader.setBaudRate(1500000);
    FlashImage image;
    image.address = 0x20000;
    // Left uninitialized because the fill covers it all: 300000 bytes are exactly 75000 words.
    // Random data hardly compresses, so the stream needs ten blocks of 0x8000 and the late faults
    // have a packet to hit; the fixed seed keeps the rows repeatable.
    image.data = QByteArray(300000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(image.data.data()), image.data.size() / 4);
    UploadSettings settings;
    settings.flasher = Flasher::Stub;
    settings.blockSize = 0x8000;

    const UploadResult result = uploadCompressed(loader, image, settings, console);

    QVERIFY2(sinks.out.contains(note), qPrintable(sinks.out));
    QCOMPARE(flasher.writes.size(), writes);
    // The result keeps the requested size even in the rows where blocks were cut smaller on the
    // way.
    QCOMPARE(result.blockSize, 0x8000u);
    // The exact size, not rounded: the flasher checks the stream against it.
    // The block count is announced before the stream is made, so it is the
    // most the stream can need; the flasher does not use it.
    const auto& first = flasher.writes.first();
    // Words of the begin command: size before compression, block count, block size, flash address.
    QCOMPARE(first.begin.value(0), 300000u);
    QCOMPARE(first.begin.mid(2, 2), (QList<std::uint32_t>{0x8000, 0x20000}));
    QVERIFY(first.begin.value(1) >= static_cast<std::uint32_t>((result.compressedSize + 0x7FFF) / 0x8000));
    const auto& last = flasher.writes.last();
    const std::uint32_t restart = last.begin.value(3) - 0x20000;
    // The last write must hold a complete stream for everything from its start address on: the
    // whole image after resends, the rest from 0x3000 after a restart.
    QCOMPARE(inflateAll(last.data), image.data.mid(restart));
    for (int i = 0; i < last.seqs.size(); ++i)
        QCOMPARE(last.seqs[i], std::uint32_t(i));
    // After an error the new write starts at the confirmed count's sector.
    QCOMPARE(restart, writes == 1 ? 0u : 0x3000u);
    // A write broken off by an error gets no end command; only the one that completes does.
    QCOMPARE(flasher.ends, 1);
    // Each injected loss, mangling or broken check costs exactly one resend, also when the block
    // is cut smaller. The restart after a background error counts as none.
    QCOMPARE(result.resends, static_cast<int>(loseAckOf.size() + badCrc.size() + breakCheckOf.size()));
    QCOMPARE(flasher.requestsWithoutCrc, 0);
}

QTEST_GUILESS_MAIN(TestEngineStub)
#include "tst_engine_stub.moc"
