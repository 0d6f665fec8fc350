// The simulated chip's model of our RAM flasher, driven without a pty: when
// an upload starts it, the arithmetic of its reply times, and the background
// error of a failed program. The protocol rules a host sees over the line are
// in the stub protocol table.

#include <QtTest>

#include "esp32c3sim/chip_firmware.h"
#include "esp32c3sim/flasher/stub_flasher.h"
#include "esp32c3sim/flasher/stub_timeline.h"
#include "loader_fixture.h"
#include "stub_pieces.h"

using namespace loadertest;
using namespace std::chrono;
using simclient::words;
using stubtest::Bytes;
using Time = StubTimeline::Time;

namespace {

const LoadedProgram kStub({{0x40380000, Bytes(0x1A00, 0x13)}, {0x3FC84000, Bytes(40, 0x5D)}}, 0x40380100);

// The ROM commands that put `program` into RAM and jump to it.
std::vector<Request> uploadRequests(const LoadedProgram& program)
{
    std::vector<Request> requests;
    for (const RamSegment& segment : program.segments()) {
        const auto size = static_cast<std::uint32_t>(segment.bytes.size());
        requests.push_back(makeRequest(0x05, words({size, (size + 0x17FF) / 0x1800, 0x1800, segment.address})));
        for (std::uint32_t at = 0, seq = 0; at < size; at += 0x1800, ++seq) {
            const auto end = segment.bytes.begin() + std::min<std::uint32_t>(size, at + 0x1800);
            requests.push_back(dataRequest(0x07, seq, Bytes(segment.bytes.begin() + at, end)));
        }
    }
    requests.push_back(makeRequest(0x06, words({0, program.entry()})));
    return requests;
}

struct Firmware {
    explicit Firmware(const QTemporaryDir& dir, FaultPlan faults = {}, bool timing = false)
        : flash(dir.filePath("flash.bin").toStdString(), std::nullopt)
        , firmware(flash, kEsp32c3, faults, timing, kStub)
    {
    }

    LoaderOutcome upload(const LoadedProgram& program)
    {
        LoaderOutcome last;
        for (const Request& request : uploadRequests(program))
            last = firmware.handle(request, SteadyClock::now());
        return last;
    }

    LoaderOutcome send(std::uint8_t opcode, Bytes data, Time at = SteadyClock::now())
    {
        return firmware.handle(stubRequest(opcode, std::move(data)), at);
    }

    LoaderOutcome sendBlock(std::uint32_t sequence, const Bytes& payload, Time at = SteadyClock::now())
    {
        return firmware.handle(stubRequest(0x11, simclient::dataBlock(sequence, payload)), at);
    }

    FlashMemory flash;
    ChipFirmware firmware;
};

Response onlyReply(const LoaderOutcome& outcome)
{
    return outcome.replies.size() == 1 ? outcome.replies.front() : Response{0xFF, 0, {}, RomError::None, {}};
}

} // namespace

class StubModelTest : public QObject {
    Q_OBJECT

private slots:
    void uploadStartsTheStubOnlyWhenExact_data();
    void uploadStartsTheStubOnlyWhenExact();
    void timelineArithmetic_data();
    void timelineArithmetic();
    void blankCheckCosts_data();
    void blankCheckCosts();
    void repliesWaitForTheWorkOnTheBlockBefore();
    void withoutTimingNothingWaits();
    void failedProgramIsReportedOnTheNextReply();
    void endZeroRebootsIntoTheRom();
    void greetingWaitsForTheFlashStartup();

private:
    QTemporaryDir dir_;
};

void StubModelTest::uploadStartsTheStubOnlyWhenExact_data()
{
    QTest::addColumn<LoadedProgram>("upload");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("greets");

    // Segments come ordered by address: data (0x3FC8...) before text (0x4038...).
    auto data = kStub.segments()[0];
    auto text = kStub.segments()[1];
    auto changed = text;
    changed.bytes[changed.bytes.size() / 2] ^= 1;
    auto shortened = text;
    shortened.bytes.pop_back();
    QTest::newRow("the image") << kStub << false << true;
    QTest::newRow("the image, stub-silent fault") << kStub << true << false;
    QTest::newRow("one byte changed") << LoadedProgram({changed, data}, kStub.entry()) << false << false;
    QTest::newRow("one byte short") << LoadedProgram({shortened, data}, kStub.entry()) << false << false;
    QTest::newRow("another entry") << LoadedProgram({text, data}, kStub.entry() + 2) << false << false;
    QTest::newRow("data segment left out") << LoadedProgram({text}, kStub.entry()) << false << false;
    QTest::newRow("an extra segment") << LoadedProgram({text, data, {0x3FC90000, Bytes(4, 0)}}, kStub.entry())
                                      << false << false;
}

// The MEM_END reply goes out either way; then the stub greets or the chip is
// silent for good.
void StubModelTest::uploadStartsTheStubOnlyWhenExact()
{
    QFETCH(LoadedProgram, upload);
    QFETCH(bool, silent);
    QFETCH(bool, greets);
    FaultPlan faults;
    faults.stubSilent = silent;
    Firmware chip(dir_, faults);
    const LoaderOutcome ended = chip.upload(upload);
    QCOMPARE(errorOf(ended), std::uint8_t{0x00});
    QCOMPARE(ended.replies.front().opcode, std::uint8_t{0x06});
    const Bytes greeting{'O', 'H', 'A', 'I', 2, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xC8, 0x40, 0x16, 0, 0, 0, 0, 0};
    QCOMPARE(ended.unsolicitedAfter, greets ? greeting : Bytes{});
    QCOMPARE(chip.firmware.listening(), greets);

    const LoaderOutcome synced = chip.send(0x08, Bytes(36, 0x55));
    QCOMPARE(synced.replies.size(), std::size_t{greets ? 1u : 0u});
}

void StubModelTest::timelineArithmetic_data()
{
    QTest::addColumn<std::uint32_t>("offset");
    QTest::addColumn<std::uint32_t>("length");
    QTest::addColumn<int>("blockArrivesMs");
    QTest::addColumn<std::uint32_t>("blockLength");
    QTest::addColumn<double>("doneMs");

    // Two 64 KB blocks to erase (150 ms each). The first was issued at BEGIN;
    // the second starts while the line brings the block, so the program
    // (256 pages, 0.7 ms each) waits for it.
    QTest::newRow("erase ahead, program after it") << 0u << 0x20000u << 218 << 0x10000u << 300.0 + 179.2;
    // Block arrives at once: only the erase under way and its own sectors.
    QTest::newRow("block at once waits for its erase") << 0u << 0x20000u << 0 << 0x10000u << 150.0 + 179.2;
    // Long after BEGIN every erase is done: programming alone.
    QTest::newRow("erases long done") << 0u << 0x20000u << 1000 << 0x10000u << 1000.0 + 179.2;
    // Unaligned range: sectors (45 ms each). At arrival (50 ms) the second
    // sector erase is under way (45..90), the block needs only those two.
    QTest::newRow("sector erases") << 0x3000u << 0x8000u << 50 << 0x2000u << 90.0 + 32 * 0.7;
    // Output with no bytes: nothing to program, the flash is not waited for.
    QTest::newRow("empty output") << 0u << 0x20000u << 10 << 0u << 10.0;
}

void StubModelTest::timelineArithmetic()
{
    QFETCH(std::uint32_t, offset);
    QFETCH(std::uint32_t, length);
    QFETCH(int, blockArrivesMs);
    QFETCH(std::uint32_t, blockLength);
    QFETCH(double, doneMs);
    // Flash holding data everywhere, and reads for free: erase and program alone.
    NorFlashTimings timings;
    timings.readPerByte = nanoseconds(0);
    StubTimeline timeline{timings};
    FlashMemory flash(dir_.filePath("timeline.bin").toStdString(), std::nullopt);
    flash.program(0, Bytes(FlashMemory::kSize, 0x00));
    const Time begin{};
    timeline.openWrite(begin, offset, length, flash);
    const Time done = timeline.programBlock(begin + milliseconds(blockArrivesMs), offset, blockLength);
    const double elapsedMs = duration<double, std::milli>(done - begin).count();
    QCOMPARE(elapsedMs, doneMs);
}

// The blank check before each erase: a read up to the first byte that is not
// 0xFF (256-byte pieces, 0.28 us a byte), the erase only then. One 64 KB
// block's output arriving at once, programmed in 179.2 ms.
void StubModelTest::blankCheckCosts_data()
{
    QTest::addColumn<std::int64_t>("otherByteAt"); // -1: the region is blank
    QTest::addColumn<double>("doneMs");
    QTest::newRow("blank: read through, no erase") << std::int64_t(-1) << 18.35008 + 179.2;
    QTest::newRow("blank but its last byte: read through, erased") << std::int64_t(0xFFFF) << 18.35008 + 150 + 179.2;
    QTest::newRow("first byte written: one piece read, erased") << std::int64_t(0) << 0.07168 + 150 + 179.2;
}

void StubModelTest::blankCheckCosts()
{
    QFETCH(std::int64_t, otherByteAt);
    QFETCH(double, doneMs);
    StubTimeline timeline{NorFlashTimings{}};
    FlashMemory flash(dir_.filePath("blank.bin").toStdString(), std::nullopt);
    if (otherByteAt >= 0)
        flash.program(static_cast<std::uint32_t>(otherByteAt), Bytes{0x00});
    const Time begin{};
    timeline.openWrite(begin, 0, 0x20000, flash);
    const Time done = timeline.programBlock(begin, 0, 0x10000);
    const double elapsedMs = duration<double, std::milli>(done - begin).count();
    QCOMPARE(elapsedMs, doneMs);
}

// 128 KB in two blocks of 64 KB output each, at 64 KB-block erases of 150 ms
// and page programs of 0.7 ms: block 0 is acknowledged at once, block 1 when
// block 0 is programmed, END when block 1 is, MD5 then too.
void StubModelTest::repliesWaitForTheWorkOnTheBlockBefore()
{
    Firmware chip(dir_, {}, true);
    chip.flash.program(0, Bytes(0x20000, 0x00)); // written before: every block is erased
    QVERIFY(!chip.upload(kStub).unsolicitedAfter.empty());
    // Noise, then a run: each compresses into one block.
    Bytes first = stubtest::noise(0x6000, 1), second = stubtest::noise(0x6000, 2);
    first.resize(0x10000, 0x11);
    second.resize(0x10000, 0x22);
    const auto blocks = stubtest::deflateInPieces({first, second});
    const Time t0 = SteadyClock::now();
    const auto at = [&](double ms) { return t0 + duration_cast<nanoseconds>(duration<double, std::milli>(ms)); };
    const auto busyMs = [](const LoaderOutcome& outcome) { return duration<double, std::milli>(outcome.busy).count(); };

    const LoaderOutcome begun = chip.send(0x10, words({0x20000, 2, 0x8000 * 3, 0, 0}), at(0));
    QCOMPARE(errorOf(begun), std::uint8_t{0xC2}); // a block size above the stub's largest
    QCOMPARE(busyMs(chip.send(0x10, words({0x20000, 2, 0x8000, 0, 0}), at(0))), 0.0);
    QVERIFY(blocks[0].size() <= 0x8000 && blocks[1].size() <= 0x8000);

    const LoaderOutcome ack0 = chip.sendBlock(0, blocks[0], at(10));
    QCOMPARE(errorOf(ack0), std::uint8_t{0x00});
    QCOMPARE(busyMs(ack0), 0.0);
    QCOMPARE(onlyReply(ack0).value, 0u);
    // Block 0's work: the first blank check (one 256-byte piece, 0.07168 ms)
    // and erase (to 150.07168), then 256 pages: done at 329.27168.
    const LoaderOutcome ack1 = chip.sendBlock(1, blocks[1], at(20));
    QCOMPARE(errorOf(ack1), std::uint8_t{0x00});
    QCOMPARE(busyMs(ack1), 309.27168);
    QCOMPARE(onlyReply(ack1).value, 0x10000u);
    // Block 1's work from 329.27168: its own check and erase, then 256 pages.
    const LoaderOutcome ended = chip.send(0x12, words({1}), at(30));
    QCOMPARE(busyMs(ended), 329.27168 + 150.07168 + 179.2 - 30);
    QCOMPARE(onlyReply(ended).value, 0x20000u);
    const LoaderOutcome md5 = chip.send(0x13, words({0, 0x20000, 0, 0}), at(2000));
    // The flash is idle by then: only reading and hashing 128 KB, 0.68 us a
    // byte (our own reads, faster than the ROM's).
    QCOMPARE(busyMs(md5), 0x20000 * 0.00068);
    const Bytes digest = onlyReply(md5).payload;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())),
             md5Hex(stubtest::concatenated({first, second})));
}

void StubModelTest::withoutTimingNothingWaits()
{
    Firmware chip(dir_, {}, false);
    chip.upload(kStub);
    const auto blocks = stubtest::deflateInPieces({Bytes(0x10000, 1), Bytes(0x10000, 2)});
    const Time t0 = SteadyClock::now();
    std::vector<LoaderOutcome> outcomes{chip.send(0x10, words({0x20000, 2, 0x8000, 0x100000}), t0),
                                        chip.sendBlock(0, blocks[0], t0), chip.sendBlock(1, blocks[1], t0),
                                        chip.send(0x12, words({1}), t0)};
    for (const LoaderOutcome& outcome : outcomes) {
        QCOMPARE(errorOf(outcome), std::uint8_t{0x00});
        QCOMPARE(outcome.busy, nanoseconds::zero());
    }
}

// The second block's output fails at the page holding its middle. Its own
// acknowledgement was already out; the next block gets D1 with the count of
// bytes programmed for good, is not applied, and the write is closed. A new
// BEGIN from the last whole sector finishes the image.
void StubModelTest::failedProgramIsReportedOnTheNextReply()
{
    FaultPlan faults;
    faults.programFailBlock = 2;
    Firmware chip(dir_, faults);
    chip.upload(kStub);
    const Bytes image = stubtest::noise(0x6000, 3);
    const std::vector<Bytes> pieces{Bytes(image.begin(), image.begin() + 0x2000),
                                    Bytes(image.begin() + 0x2000, image.begin() + 0x4000),
                                    Bytes(image.begin() + 0x4000, image.end())};
    const auto blocks = stubtest::deflateInPieces(pieces);
    const std::uint32_t offset = 0x10000;
    QCOMPARE(errorOf(chip.send(0x10, words({0x6000, 3, 0x8000, offset}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0, blocks[0])), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(1, blocks[1])), std::uint8_t{0x00});
    const LoaderOutcome reported = chip.sendBlock(2, blocks[2]);
    QCOMPARE(errorOf(reported), std::uint8_t{0xD1});
    QCOMPARE(onlyReply(reported).statusTail[0], std::uint8_t{0xD1});
    const std::uint32_t confirmed = onlyReply(reported).value;
    QCOMPARE(confirmed, 0x3000u); // block 1's output is 0x2000..0x4000, its middle page starts at 0x3000
    QCOMPARE(chip.flash.read(offset + 0x3000, 0x3000).front(), std::uint8_t{0xFF});
    QCOMPARE(errorOf(chip.sendBlock(2, blocks[2])), std::uint8_t{0xC6});

    const std::uint32_t resume = confirmed / 0x1000 * 0x1000;
    const Bytes rest(image.begin() + resume, image.end());
    QCOMPARE(errorOf(chip.send(0x10, words({static_cast<std::uint32_t>(rest.size()), 1, 0x8000, offset + resume}))),
             std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0, simclient::zlibCompress(rest))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.send(0x12, words({1}))), std::uint8_t{0x00});
    const auto written = chip.flash.read(offset, 0x6000);
    QCOMPARE(Bytes(written.begin(), written.end()), image);
}

void StubModelTest::endZeroRebootsIntoTheRom()
{
    Firmware chip(dir_);
    chip.upload(kStub);
    QCOMPARE(errorOf(chip.send(0x10, words({0x1000, 1, 0x8000, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0, simclient::zlibCompress(Bytes(0x1000, 0x42)))), std::uint8_t{0x00});
    const LoaderOutcome ended = chip.send(0x12, words({0}));
    QCOMPARE(errorOf(ended), std::uint8_t{0x00});
    QCOMPARE(int(ended.next), int(LoaderOutcome::Next::Reboot));
    QVERIFY(!ended.emptyFrameAfter);
    QVERIFY(!chip.firmware.stubRunning());
    // The ROM loader again: eight SYNC replies, SPI_ATTACH needed once more.
    Bytes sync{0x07, 0x07, 0x12, 0x20};
    sync.insert(sync.end(), 32, 0x55);
    QCOMPARE(chip.send(0x08, sync).replies.size(), std::size_t{8});
    QCOMPARE(errorOf(chip.send(0x13, words({0, 0x1000, 0, 0}))), std::uint8_t{0x06});
    QCOMPARE(chip.flash.read(0, 1).front(), std::uint8_t{0x42});
}

// The greeting waits for the flasher's start-up on the flash: a maker whose
// register 2 is read costs one read more than one where 0x35 is unsafe,
// protect bits cost a status write where the maker's writes are known and
// nothing where they are not, and a flash that stays busy holds the
// greeting for the whole wait.
void StubModelTest::greetingWaitsForTheFlashStartup()
{
    const auto startup = [](std::uint32_t flashId, FaultPlan::FlashState state) {
        FaultPlan faults;
        faults.flashId = flashId;
        faults.flashState = state;
        return StubFlasher::checkFlash(faults).greetingDelay;
    };
    using State = FaultPlan::FlashState;
    const nanoseconds gigaDevice = startup(0xC84016, State::Normal);
    const nanoseconds macronix = startup(0xC22016, State::Normal);
    QVERIFY(gigaDevice > nanoseconds::zero());
    QVERIFY(macronix < gigaDevice);
    QVERIFY(startup(0xC84016, State::Protected) > gigaDevice + NorFlashTimings{}.statusWrite);
    QCOMPARE(startup(0xC84016, State::Locked), startup(0xC84016, State::Protected));
    QCOMPARE(startup(0x20BA18, State::Protected), startup(0x20BA18, State::Normal));
    QVERIFY(startup(0xC84016, State::StatusStuck) > stub::kBlockEraseBound);
    QVERIFY(startup(0xC84016, State::Absent) > stub::kBlockEraseBound);
}

QTEST_GUILESS_MAIN(StubModelTest)
#include "tst_sim_stub_model.moc"
