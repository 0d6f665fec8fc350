#include "base/console.h"
#include "base/errors.h"
#include "inflate_all.h"
#include "recording_link.h"
#include "write/deflate_upload.h"
#include "write/zlib_stream.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace engine;
using namespace enginetest;
using protocol::Op;

namespace {

// A ROM that keeps what each BEGIN session received, refuses BEGINs with a
// block size above `largestBlock`, and refuses the data blocks listed in
// `refuse` (counted over the whole run, from 0).
struct ScriptedRom {
    std::uint32_t largestBlock = 0x1800;
    QList<int> refuse;
    // From this data block on (counted over the run) nothing is answered, SYNC
    // included: not a byte, or (garbling) only bytes that make no frame.
    int silentFrom = -1;
    bool garbling = false;
    struct Session {
        QList<std::uint32_t> begin;
        QByteArray data;
        QList<std::uint32_t> seqs;
    };
    QList<Session> sessions;
    int blocksSeen = 0;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        if (op == Op::FlashDeflBegin) {
            QList<std::uint32_t> words;
            for (qsizetype at = 0; at + 4 <= body.size(); at += 4)
                words << protocol::readWord(body, at);
            if (words.value(2) > largestBlock)
                return replyFrame(op, {}, 0, 1);
            sessions.append({words, {}, {}});
            return replyFrame(op);
        }
        const QByteArray noise = garbling ? QByteArray("\x13\x7f\x55", 3) : QByteArray();
        if (silentFrom >= 0 && blocksSeen >= silentFrom)
            return noise;
        if (op == Op::FlashDeflData) {
            const int index = blocksSeen++;
            if (index == silentFrom)
                return noise;
            if (refuse.contains(index))
                return replyFrame(op, {}, 0, 1);
            sessions.last().seqs << protocol::readWord(body, 4);
            sessions.last().data += body.mid(16);
            return replyFrame(op);
        }
        return replyFrame(op, {}, 0, 1);
    }
};

struct Run {
    QString out;
    RecordingLink link;
    ScriptedRom rom;
    FlashImage image;

    explicit Run(qsizetype size)
    {
        image.address = 0x20000;
        image.data = QByteArray(size, Qt::Uninitialized);
        QRandomGenerator generator(21);
        generator.fillRange(reinterpret_cast<quint32*>(image.data.data()), size / 4);
        link.responder = [this](const QByteArray& packet) { return rom.answer(packet); };
    }

    UploadResult upload(UploadSettings settings = {}, std::unique_ptr<DeflateStream> ahead = nullptr)
    {
        const Console console({[this](const QString& t) { out += t; }, [](const QString&) {}}, Verbosity::Verbose);
        Loader loader(link, console);
        return uploadCompressed(loader, image, settings, console, 0, std::move(ahead));
    }
};

// Our flasher as far as the block stream goes: it holds the last sequence
// number it applied, and a block again under that number is acknowledged and
// not applied. Each data block it gets (counted from 0) is taken, taken with
// its reply lost, or refused unread (a receive overflow).
struct ScriptedFlasher {
    enum Fate { Taken, ReplyLost, RefusedUnread };
    QList<Fate> fates;
    QByteArray applied;
    int blocksSeen = 0;
    std::int64_t held = -1;

    QByteArray answer(const QByteArray& packet)
    {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        if (op == Op::Sync)
            return replyFrame(op, {}, 0x20120707);
        if (op != Op::FlashDeflData)
            return replyFrame(op);
        const Fate fate = fates.value(blocksSeen++, Taken);
        if (fate == RefusedUnread) {
            QByteArray refusal = replyFrame(op, {}, 0, 1);
            refusal[refusal.size() - 4] = static_cast<char>(protocol::kStubReceiveOverflow);
            return refusal;
        }
        const std::uint32_t seq = protocol::readWord(body, 4);
        if (seq != held) {
            applied += body.mid(16);
            held = seq;
        }
        return fate == ReplyLost ? QByteArray() : replyFrame(op);
    }
};

} // namespace

class TestEngineUpload : public QObject {
    Q_OBJECT

private slots:
    void largeBlocksWhenTheRomTakesThem();
    void fallsBackToSmallBlocksWhenBeginRefusesTheSize();
    void refusedBlockRestartsWithANewBeginAndAFreshStream_data();
    void refusedBlockRestartsWithANewBeginAndAFreshStream();
    void streamMadeAheadServesOnlyItsOwnBytes_data();
    void streamMadeAheadServesOnlyItsOwnBytes();
    void givesUpAfterAFewRecoveries();
    void lostReplyThenStepDownKeepsTheStreamInStep();
    void chipThatFallsSilentEndsTheUpload_data();
    void chipThatFallsSilentEndsTheUpload();
};

void TestEngineUpload::largeBlocksWhenTheRomTakesThem()
{
    Run run(100000);
    const UploadResult result = run.upload();
    QCOMPARE(result.blockSize, 0x1800u);
    QCOMPARE(run.rom.sessions.size(), 1);
    const auto& session = run.rom.sessions.first();
    // Erase size rounded to 0x400, block count, block size, offset, not encrypted.
    QCOMPARE(session.begin, (QList<std::uint32_t>{100352, static_cast<std::uint32_t>((result.compressedSize + 0x17FF) / 0x1800), 0x1800, 0x20000, 0}));
    QCOMPARE(inflateAll(session.data), run.image.data);
    for (int i = 0; i < session.seqs.size(); ++i)
        QCOMPARE(session.seqs[i], std::uint32_t(i));
}

void TestEngineUpload::fallsBackToSmallBlocksWhenBeginRefusesTheSize()
{
    Run run(50000);
    run.rom.largestBlock = 0x400;
    const UploadResult result = run.upload();
    QCOMPARE(result.blockSize, 0x400u);
    QCOMPARE(result.recoveries, 0);
    QCOMPARE(run.rom.sessions.size(), 1);
    QCOMPARE(run.rom.sessions.first().begin.value(2), 0x400u);
    QCOMPARE(inflateAll(run.rom.sessions.first().data), run.image.data);
    QVERIFY(run.out.contains(QStringLiteral("The chip refused blocks of 0x1800 bytes")));
}

void TestEngineUpload::refusedBlockRestartsWithANewBeginAndAFreshStream_data()
{
    QTest::addColumn<int>("refusedBlock");
    QTest::newRow("first block") << 0;
    QTest::newRow("within the unflushed margin") << 3;
    QTest::newRow("deep into the image") << 40;
}

void TestEngineUpload::refusedBlockRestartsWithANewBeginAndAFreshStream()
{
    QFETCH(int, refusedBlock);
    Run run(400000);
    run.rom.refuse = {refusedBlock};
    const UploadResult result = run.upload();
    QCOMPARE(result.recoveries, 1);
    QCOMPARE(run.rom.sessions.size(), 2);
    const auto& first = run.rom.sessions[0];
    const auto& second = run.rom.sessions[1];
    const std::uint32_t restart = second.begin.value(3) - 0x20000;
    // The restart is sector-aligned, no later than what the acknowledged
    // blocks certainly wrote, and the new session is a whole stream of the rest.
    QCOMPARE(restart % 0x1000, 0u);
    QVERIFY(restart <= static_cast<std::uint32_t>(refusedBlock) * 0x1800);
    QCOMPARE(second.seqs.first(), 0u);
    QCOMPARE(inflateAll(second.data), run.image.data.mid(restart));
    QCOMPARE(second.begin.value(0), static_cast<std::uint32_t>((run.image.data.size() - restart + 0x3FF) / 0x400 * 0x400));
    QCOMPARE(first.seqs.size(), refusedBlock); // nothing was sent after the refused block
    QVERIFY(run.out.contains(QStringLiteral("Recovering: block %1 was refused").arg(refusedBlock)));
}

void TestEngineUpload::streamMadeAheadServesOnlyItsOwnBytes_data()
{
    QTest::addColumn<bool>("ofTheImage");
    QTest::newRow("made of the image") << true;
    // As when the header of an image at 0x0 was patched after it started.
    QTest::newRow("made of other bytes") << false;
}

void TestEngineUpload::streamMadeAheadServesOnlyItsOwnBytes()
{
    QFETCH(bool, ofTheImage);
    Run run(200000);
    QByteArray aheadSource = run.image.data;
    if (!ofTheImage)
        aheadSource[1000] = static_cast<char>(~aheadSource[1000]);
    const UploadResult result = run.upload({}, std::make_unique<DeflateStream>(aheadSource));
    const QByteArray expected = compressLevel9(run.image.data);
    QCOMPARE(run.rom.sessions.size(), 1);
    QCOMPARE(run.rom.sessions.first().data, expected);
    QCOMPARE(result.compressedSize, expected.size());
    QVERIFY(run.out.contains(QStringLiteral("Compressed 200000 bytes to %1...").arg(expected.size())));
}

void TestEngineUpload::givesUpAfterAFewRecoveries()
{
    Run run(30000);
    run.rom.refuse = {0, 1, 2, 3, 4, 5, 6, 7};
    try {
        run.upload();
        QFAIL("a ROM that refuses every block must end the run");
    } catch (const FatalError& error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Failed to write to target flash after 4 attempts: block 0 was refused (result was 01000000")),
            qPrintable(error.message()));
    }
    QCOMPARE(run.rom.sessions.size(), 4);
}

// Block 2 goes at full size; its reply is lost (the second failure in four),
// the rate steps down, and the resend is refused unread while the line is
// suspect. The flasher holds block 2 already: cut smaller under the same
// number, it would be acknowledged unapplied and the stream would run behind.
void TestEngineUpload::lostReplyThenStepDownKeepsTheStreamInStep()
{
    FlashImage image;
    image.address = 0x20000;
    image.data = QByteArray(120000, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(image.data.data()), image.data.size() / 4);
    ScriptedFlasher flasher;
    // Blocks 0, 1 (reply lost), 1 again, 2 (reply lost), 2 again (refused).
    flasher.fates = {ScriptedFlasher::Taken, ScriptedFlasher::ReplyLost, ScriptedFlasher::Taken, ScriptedFlasher::ReplyLost,
        ScriptedFlasher::RefusedUnread};
    RecordingLink link;
    link.responder = [&](const QByteArray& packet) { return flasher.answer(packet); };
    QString out;
    const Console console({[&](const QString& t) { out += t; }, [](const QString&) {}}, Verbosity::Verbose);
    Loader loader(link, console);
    loader.setRepliesPerSync(1);
    LineWatch watch;
    watch.atRate(1500000, false);
    int stepDowns = 0;
    UploadSettings settings;
    settings.flasher = Flasher::Stub;
    settings.blockSize = 0x2000;
    settings.lineWatch = &watch;
    // As the session does: the watch starts over at the lower rate.
    settings.stepRateDown = [&](const QString&) {
        ++stepDowns;
        watch.atRate(921600, false);
        return true;
    };

    uploadCompressed(loader, image, settings, console);

    QCOMPARE(stepDowns, 1);
    QVERIFY2(out.contains(QStringLiteral("Sending block 2 again")), qPrintable(out));
    QCOMPARE(inflateAll(flasher.applied), image.data);
}

void TestEngineUpload::chipThatFallsSilentEndsTheUpload_data()
{
    QTest::addColumn<bool>("garbling");
    QTest::newRow("not a byte: the chip is gone") << false;
    QTest::newRow("garbled bytes only: the line") << true;
}

// No reply and no answer to the SYNC probes: no new BEGIN into the void, one
// fatal error once the block's worst case has passed. Where not a byte came,
// the chip is blamed, where it fell silent; garbled bytes blame the line.
void TestEngineUpload::chipThatFallsSilentEndsTheUpload()
{
    QFETCH(bool, garbling);
    Run run(100000);
    run.rom.silentFrom = 5;
    run.rom.garbling = garbling;
    try {
        run.upload();
        QFAIL("a silent chip must end the run");
    } catch (const ChipSilent& error) {
        QVERIFY2(!garbling, qPrintable(error.message()));
        static const QRegularExpression silence(QStringLiteral(
            "^The chip stopped answering at 0x([0-9a-f]{8}): it may have been reset, lost power or been unplugged "
            "\\(no reply to block 5, nor a byte to \\d SYNC probe\\(s\\) in [0-9.]+ s\\)\\.$"));
        const QRegularExpressionMatch match = silence.match(error.message());
        QVERIFY2(match.hasMatch(), qPrintable(error.message()));
        // Where the acknowledged blocks reached: past the start, short of the end.
        const std::uint32_t at = match.captured(1).toUInt(nullptr, 16);
        QVERIFY2(at > 0x20000 && at < 0x20000 + 100000, qPrintable(error.message()));
    } catch (const LineFailure& error) {
        QVERIFY2(garbling, qPrintable(error.message()));
        QVERIFY2(error.message().startsWith(QStringLiteral("The chip stopped responding: no reply to block 5, nor to ")),
            qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("only garbled bytes came")), qPrintable(error.message()));
    }
    QCOMPARE(run.rom.sessions.size(), 1);
    QCOMPARE(run.rom.sessions.first().seqs.size(), 5);
}

QTEST_GUILESS_MAIN(TestEngineUpload)
#include "tst_engine_upload.moc"
