// Compressed writes through our RAM flasher on the emulated chip's real ROM:
// whole images land byte-exact over flash that held other data, erasing
// exactly the announced range; a repeated block is acknowledged again and
// not applied; a corrupted block is refused and its resend lands; an error
// of the background work comes back on the next reply, and a new write from
// the confirmed point completes the image.

#include <QtTest>

#include <zlib.h>

#include "emulator_test_main.h"
#include "stub_on_emulator.h"

using namespace std::chrono_literals;
using simclient::Bytes;
using simclient::Reply;

namespace {

constexpr std::uint32_t kBlock = 0x8000;
constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint8_t kOldContent = 0x5A;
constexpr std::uint32_t kOldContentEnd = 0x200000;

// Flash that holds something everywhere, so a missed erase shows.
QString writeInitImage(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("init.bin");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(4 << 20, char(kOldContent)));
    return path;
}

std::span<const std::uint8_t> blockOf(const Bytes& compressed, std::uint32_t sequence)
{
    const std::size_t start = std::size_t{sequence} * kBlock;
    return std::span(compressed).subspan(start, std::min<std::size_t>(kBlock, compressed.size() - start));
}

std::uint32_t blockCount(const Bytes& compressed)
{
    return static_cast<std::uint32_t>((compressed.size() + kBlock - 1) / kBlock);
}

int statusOf(const std::optional<Reply>& reply)
{
    return reply ? reply->status() : -1;
}

int errorOf(const std::optional<Reply>& reply)
{
    return reply ? reply->error() : -1;
}

// The zlib stream of `image` up to a full flush after `breakAt` bytes, then a
// block header of the reserved type: inflating fails exactly there.
Bytes streamBrokenAt(const Bytes& image, std::uint32_t breakAt)
{
    z_stream stream{};
    deflateInit(&stream, 9);
    Bytes out(compressBound(breakAt) + 64);
    stream.next_in = const_cast<Bytef*>(image.data());
    stream.avail_in = breakAt;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    out.insert(out.end(), 64, 0xFF); // final block, type 3: invalid
    return out;
}

// The image at `offset`, the rest of its last sector erased, and the old
// content everywhere else below `oldEnd` (erased above).
void verifyFlash(const QByteArray& flash, std::uint32_t offset, const Bytes& image, qsizetype oldEnd = 4 << 20)
{
    const auto end = static_cast<qsizetype>(offset + image.size());
    const qsizetype erasedEnd = (end + kSector - 1) / kSector * kSector;
    QCOMPARE(flash.size(), 4 << 20);
    QVERIFY(flash.mid(offset, static_cast<qsizetype>(image.size())) == stubtest::asQBytes(image));
    QCOMPARE(flash.mid(end, erasedEnd - end), QByteArray(erasedEnd - end, '\xFF'));
    QCOMPARE(flash.left(offset), QByteArray(offset, char(kOldContent)));
    QCOMPARE(flash.mid(erasedEnd, oldEnd - erasedEnd), QByteArray(oldEnd - erasedEnd, char(kOldContent)));
    QCOMPARE(flash.mid(oldEnd), QByteArray(flash.size() - oldEnd, '\xFF'));
}

} // namespace

class StubWritesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        script_ = *emulator::findScript();
        initImage_ = writeInitImage(dir_);
    }
    void wholeImageLandsByteExact_data();
    void wholeImageLandsByteExact();
    void repeatedBlockIsAcknowledgedAgainAndNotApplied();
    void corruptedBlockIsRefusedAndItsResendLands();
    void backgroundErrorComesOnTheNextReplyAndTheWriteResumes();
    void inflatingPastTheAnnouncedSizeIsAnError();
    void blankRegionsAreSkippedAndAnyOtherByteErased();

private:
    QString script_;
    QTemporaryDir dir_;
    QString initImage_;
};

void StubWritesTest::wholeImageLandsByteExact_data()
{
    QTest::addColumn<Bytes>("image");
    QTest::addColumn<std::uint32_t>("offset");
    // 64 KB aligned: block erases; sector aligned and not a whole number of
    // sectors long: sector erases at both ends.
    QTest::newRow("random 1 MiB") << stubtest::randomBytes(1 << 20, 1) << std::uint32_t{0x10000};
    QTest::newRow("firmware-like 1 MiB") << stubtest::firmwareLikeBytes((1 << 20) - 1000, 2) << std::uint32_t{0x3000};
}

void StubWritesTest::wholeImageLandsByteExact()
{
    QFETCH(Bytes, image);
    QFETCH(std::uint32_t, offset);
    if (QByteArray(QTest::currentDataTag()).startsWith("firmware")) {
        const double ratio = double(simclient::zlibCompress(image).size()) / double(image.size());
        QVERIFY2(ratio >= 0.35 && ratio <= 0.50, qPrintable(QString::number(ratio)));
    }

    simclient::StubWriteReport report;
    std::optional<std::string> md5;
    QByteArray flash;
    std::string startFailure;
    emulator::runReportingSilence(script_, QTest::currentDataTag(), [&](emulator::Emulator& chip) {
        const auto started = stubtest::startStub(chip);
        startFailure = started.failure;
        if (!startFailure.empty())
            return emulator::Attempt::Finished;
        simclient::StubClient stub(*started.line);
        // Up from the ROM's rate through the stub, as told the old rate.
        const auto changed = stub.changeBaud(460800, simclient::RomClient::kBootBaud);
        if (!changed || changed->status() != 0) {
            startFailure = "CHANGE_BAUDRATE refused";
            return emulator::Attempt::Finished;
        }
        // Old content first (a highly compressible write), so a missed erase
        // shows.
        const auto filled = stub.write(0, Bytes(kOldContentEnd, kOldContent));
        if (!filled.ok) {
            startFailure = "filling the flash: " + filled.failure;
            return emulator::Attempt::Finished;
        }
        report = stub.write(offset, image);
        if (!report.ok && report.failure.find("no reply") != std::string::npos)
            return emulator::Attempt::FellSilent;
        md5 = stub.md5(offset, static_cast<std::uint32_t>(image.size()));
        flash = chip.flashFile();
        return emulator::Attempt::Finished;
    });
    QVERIFY2(startFailure.empty(), startFailure.c_str());
    QVERIFY2(report.ok, report.failure.c_str());
    QCOMPARE(report.resends, 0);
    QCOMPARE(report.restarts, 0);
    QVERIFY(md5);
    QCOMPARE(QByteArray::fromStdString(*md5), stubtest::md5Hex(stubtest::asQBytes(image)));
    verifyFlash(flash, offset, image, kOldContentEnd);
}

void StubWritesTest::repeatedBlockIsAcknowledgedAgainAndNotApplied()
{
    const auto session = stubtest::startOnFreshEmulator(script_, initImage_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    simclient::StubClient stub(*started.line);
    const Bytes image = stubtest::randomBytes(200000, 3);
    const Bytes compressed = simclient::zlibCompress(image);
    const std::uint32_t blocks = blockCount(compressed);
    QVERIFY(blocks >= 5);
    const std::uint32_t offset = 0x40000;
    QCOMPARE(statusOf(stub.begin(200000, blocks, kBlock, offset)), 0);

    // A lost acknowledgement, for the first, a middle and the last block.
    const std::uint32_t repeated[] = {0, 2, blocks - 1};
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        QCOMPARE(statusOf(stub.data(sequence, blockOf(compressed, sequence))), 0);
        if (std::find(std::begin(repeated), std::end(repeated), sequence) == std::end(repeated))
            continue;
        const auto again = stub.data(sequence, blockOf(compressed, sequence));
        QCOMPARE(statusOf(again), 0);
        QCOMPARE(errorOf(again), 0);
    }
    // Any other number is refused, and the write goes on.
    const auto stale = stub.data(0, blockOf(compressed, 0));
    QCOMPARE(errorOf(stale), 0xC5);
    const auto ahead = stub.data(blocks + 1, blockOf(compressed, 0));
    QCOMPARE(errorOf(ahead), 0xC5);

    const auto ended = stub.end(false);
    QCOMPARE(statusOf(ended), 0);
    QCOMPARE(ended->value, 200000u);
    QCOMPARE(QByteArray::fromStdString(stub.md5(offset, 200000).value_or("")),
             stubtest::md5Hex(stubtest::asQBytes(image)));
    verifyFlash(session.chip->flashFile(), offset, image);
}

void StubWritesTest::corruptedBlockIsRefusedAndItsResendLands()
{
    const auto session = stubtest::startOnFreshEmulator(script_, initImage_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    simclient::StubClient stub(*started.line);
    const Bytes image = stubtest::randomBytes(150000, 4);
    const Bytes compressed = simclient::zlibCompress(image);
    const std::uint32_t blocks = blockCount(compressed);
    const std::uint32_t offset = 0x80000;
    QCOMPARE(statusOf(stub.begin(150000, blocks, kBlock, offset)), 0);

    const std::uint32_t corrupted[] = {0, 2, blocks - 1};
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        const auto block = blockOf(compressed, sequence);
        if (std::find(std::begin(corrupted), std::end(corrupted), sequence) != std::end(corrupted)) {
            // One byte changed on the line; the CRC is the original's.
            Bytes damaged(block.begin(), block.end());
            damaged[damaged.size() / 2] ^= 0x40;
            const Bytes sent = simclient::dataBlock(sequence, block);
            const auto refused = started.line->command(simclient::stubop::kDeflData,
                                                       simclient::dataBlock(sequence, damaged),
                                                       simclient::stubRequestCrc(simclient::stubop::kDeflData, sent), 10s);
            QCOMPARE(errorOf(refused), 0xCB);
        }
        QCOMPARE(statusOf(stub.data(sequence, block)), 0);
    }
    QCOMPARE(statusOf(stub.end(false)), 0);
    QCOMPARE(QByteArray::fromStdString(stub.md5(offset, 150000).value_or("")),
             stubtest::md5Hex(stubtest::asQBytes(image)));
    verifyFlash(session.chip->flashFile(), offset, image);
}

void StubWritesTest::backgroundErrorComesOnTheNextReplyAndTheWriteResumes()
{
    const auto session = stubtest::startOnFreshEmulator(script_, initImage_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    simclient::StubClient stub(*started.line);
    const Bytes image = stubtest::randomBytes(300000, 5);
    const std::uint32_t breakAt = 100000;
    const Bytes broken = streamBrokenAt(image, breakAt);
    const std::uint32_t blocks = blockCount(broken);
    const std::uint32_t offset = 0x100000;
    QCOMPARE(statusOf(stub.begin(300000, blocks + 2, kBlock, offset)), 0);
    // Every block passes the checks and is acknowledged; the last one breaks
    // the stream while it is inflated.
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence)
        QCOMPARE(statusOf(stub.data(sequence, blockOf(broken, sequence))), 0);
    // The inflate error comes with the next reply, with what is confirmed.
    const Bytes more(100, 0x33);
    const auto failed = stub.data(blocks, more);
    QCOMPARE(errorOf(failed), 0xC7);
    const std::uint32_t confirmed = failed->value;
    QVERIFY2(confirmed > breakAt - 4096 && confirmed <= breakAt, qPrintable(QString::number(confirmed)));
    // The write is closed now.
    QCOMPARE(errorOf(stub.data(blocks + 1, more)), 0xC6);
    QCOMPARE(errorOf(stub.end(false)), 0xC6);

    // Everything confirmed is there, and nothing past it was written: the
    // rest of the range is erased or still holds the old content.
    const QByteArray flash = session.chip->flashFile();
    QVERIFY(flash.mid(offset, confirmed) == stubtest::asQBytes(Bytes(image.begin(), image.begin() + confirmed)));
    for (qsizetype at = offset + confirmed; at < offset + 300000; ++at) {
        const char byte = flash[at];
        QVERIFY2(byte == char(0xFF) || byte == char(kOldContent), qPrintable(QString::number(at, 16)));
    }

    // A new write from the confirmed point, rounded down to a sector.
    const std::uint32_t resumeAt = confirmed / kSector * kSector;
    const Bytes rest(image.begin() + resumeAt, image.end());
    const auto report = stub.write(offset + resumeAt, rest);
    QVERIFY2(report.ok, report.failure.c_str());
    QCOMPARE(QByteArray::fromStdString(stub.md5(offset, 300000).value_or("")),
             stubtest::md5Hex(stubtest::asQBytes(image)));
    verifyFlash(session.chip->flashFile(), offset, image);
}

void StubWritesTest::inflatingPastTheAnnouncedSizeIsAnError()
{
    const auto session = stubtest::startOnFreshEmulator(script_, initImage_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    simclient::StubClient stub(*started.line);
    const Bytes image = stubtest::randomBytes(10000, 6);
    const Bytes compressed = simclient::zlibCompress(image);
    QCOMPARE(statusOf(stub.begin(6000, 1, kBlock, 0x200000)), 0);
    QCOMPARE(statusOf(stub.data(0, compressed)), 0);
    const auto ended = stub.end(true);
    QCOMPARE(errorOf(ended), 0xC9);
    QCOMPARE(ended->value, 6000u);
    // Nothing past the announced range was touched, and the stub still answers.
    const QByteArray flash = session.chip->flashFile();
    QVERIFY(flash.mid(0x200000, 6000) == stubtest::asQBytes(Bytes(image.begin(), image.begin() + 6000)));
    QCOMPARE(flash.mid(0x200000 + 6000, 0x2000 - 6000), QByteArray(0x2000 - 6000, '\xFF'));
    QCOMPARE(flash.mid(0x202000, 0x1000), QByteArray(0x1000, char(kOldContent)));
    QCOMPARE(statusOf(stub.sync()), 0);
    // Too little data is refused at END as well.
    QCOMPARE(statusOf(stub.begin(20000, 1, kBlock, 0x210000)), 0);
    QCOMPARE(statusOf(stub.data(0, compressed)), 0);
    QCOMPARE(errorOf(stub.end(false)), 0xC8);
}

// The blank check: a sector or block that reads all 0xFF is not erased, one
// that holds a single other byte is, wherever that byte sits (its first or
// its last). The emulated flash programs as NOR does (bits only clear), so a
// skipped erase under a 0x00 byte shows in the image.
void StubWritesTest::blankRegionsAreSkippedAndAnyOtherByteErased()
{
    // Erased, but for single bytes: the last of the sector 0x1F000, the last
    // of the block 0x30000, the first of the block 0x40000 and the last of
    // the sector 0x50000. The block 0x20000 is wholly blank.
    QByteArray before(4 << 20, '\xFF');
    for (const qsizetype at : {0x1FFFF, 0x3FFFF, 0x40000, 0x50FFF})
        before[at] = '\0';
    before[0x1E000] = '\x11'; // outside the write: stays
    const QString path = dir_.filePath("blank.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    const auto session = stubtest::startOnFreshEmulator(script_, path);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    simclient::StubClient stub(*started.line);
    // Sector 0x1F000, blocks 0x20000 to 0x4FFFF, sector 0x50000.
    const std::uint32_t offset = 0x1F000;
    const Bytes image = stubtest::randomBytes(0x32000, 12);
    const auto report = stub.write(offset, image);
    QVERIFY2(report.ok, report.failure.c_str());
    const QByteArray flash = session.chip->flashFile();
    QVERIFY(flash.mid(offset, qsizetype(image.size())) == stubtest::asQBytes(image));
    QVERIFY(flash.left(offset) == before.left(offset));
    QVERIFY(flash.mid(offset + qsizetype(image.size())) == before.mid(offset + qsizetype(image.size())));
}

EMULATOR_TEST_MAIN(StubWritesTest)
#include "tst_stub_writes.moc"
