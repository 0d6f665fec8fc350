// The flash file, NOR programming rules, and the erase/program and line-rate
// time models (pure arithmetic here; nothing sleeps).

#include <QTemporaryDir>
#include <QtTest>

#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flash/flash_timing.h"
#include "esp32c3sim/line/uart_pacer.h"

using namespace esp32c3sim;
using namespace std::chrono;

namespace {

// Checks the simulated flash chip and the arithmetic that says how long flash and UART work would
// take. The storage tests drive FlashMemory and read its backing file back through QFile, so each
// result is seen from outside the object. The timing tests compare models fed with offsets,
// lengths and time points against hand-counted sectors, blocks, pages and seconds, and wait for
// nothing. Timing rows come from the _data slots, which Qt Test runs before the slot of the same
// name.
QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open makes QVERIFY return from this helper only; the calling test runs on. The QFile
// destructor closes the file, so the bytes are on disk before a FlashMemory opens it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class FlashModelTest : public QObject {
    Q_OBJECT

private slots:
    void startsErasedEvenOverOldFile();
    void initialContentsThenErased();
    void oversizedInitialContentsRejected();
    void programOnlyClearsBitsAndReachesFile();
    void accessOutsideChipThrows();
    void eraseTime_data();
    void eraseTime();
    void programTimeCountsTouchedPages_data();
    void programTimeCountsTouchedPages();
    void streamedOutputPaysEachPageOnce();
    void uartPacingFollowsBaud();

private:
    // Shared by the storage tests, so each one picks file names that no other test uses.
    QTemporaryDir dir_;
};

void FlashModelTest::startsErasedEvenOverOldFile()
{
    const QString path = dir_.filePath("old.bin");
    // Shorter than the chip and all zero bits, so the test sees both the growth to full size and
    // the loss of the old contents.
    writeFile(path, QByteArray(100, 0x00));
    {
        // The inner scope destroys the chip before the file is read.
        FlashMemory flash(path.toStdString(), std::nullopt);
    }
    QCOMPARE(fileContents(path), QByteArray(FlashMemory::kSize, char(0xFF)));
}

void FlashModelTest::initialContentsThenErased()
{
    const QString init = dir_.filePath("init.bin");
    // The explicit length builds the array from exactly three bytes instead of searching for a
    // terminator.
    writeFile(init, QByteArray("\x01\x02\x03", 3));
    const QString path = dir_.filePath("flash.bin");
    FlashMemory flash(path.toStdString(), init.toStdString());

    QByteArray expected(FlashMemory::kSize, char(0xFF));
    expected.replace(0, 3, QByteArray("\x01\x02\x03", 3));
    QCOMPARE(fileContents(path), expected);

    // The three initial bytes lie in the first sector and the rest is 0xFF already, so erasing
    // this one sector leaves the whole file erased.
    flash.erase(0, FlashMemory::kSectorSize);
    QCOMPARE(fileContents(path), QByteArray(FlashMemory::kSize, char(0xFF)));
}

void FlashModelTest::oversizedInitialContentsRejected()
{
    const QString init = dir_.filePath("big.bin");
    // One byte over the chip size is the smallest image that must be refused.
    writeFile(init, QByteArray(FlashMemory::kSize + 1, 0));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             FlashMemory(dir_.filePath("f.bin").toStdString(), init.toStdString()));
}

void FlashModelTest::programOnlyClearsBitsAndReachesFile()
{
    const QString path = dir_.filePath("nor.bin");
    FlashMemory flash(path.toStdString(), std::nullopt);
    const std::vector<std::uint8_t> first{0xF0, 0x0F, 0xAA};
    const std::vector<std::uint8_t> second{0x3C, 0xFF, 0x55};
    flash.program(0x1000, first);
    flash.program(0x1000, second);

    // Programming can only turn 1 bits into 0, so the result is the AND of both writes: F0 & 3C =
    // 30, 0F & FF = 0F, AA & 55 = 00.
    const std::vector<std::uint8_t> anded{0x30, 0x0F, 0x00};
    const auto stored = flash.read(0x1000, 3);
    QCOMPARE(std::vector<std::uint8_t>(stored.begin(), stored.end()), anded);
    // Visible through the file without any explicit sync.
    QCOMPARE(fileContents(path).mid(0xFFF, 5), QByteArray("\xFF\x30\x0F\x00\xFF", 5));
}

void FlashModelTest::accessOutsideChipThrows()
{
    FlashMemory flash(dir_.filePath("edge.bin").toStdString(), std::nullopt);
    const std::vector<std::uint8_t> two{0, 0};
    // The last two bytes of the chip: a range ending exactly at kSize is still inside, while
    // starting one byte later is not.
    flash.program(FlashMemory::kSize - 2, two);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, flash.program(FlashMemory::kSize - 1, two));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, flash.erase(FlashMemory::kSize, 1));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a small valid end, so the range
    // check must not be fooled by it.
    QVERIFY(!FlashMemory::contains(0xFFFFFFFF, 2));
}

// A 64 KB block erase is expected wherever the position is block-aligned and a whole block
// remains; everything else is counted in 4 KB sectors, with a partial sector counted whole.
void FlashModelTest::eraseTime_data()
{
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<int>("sectors");
    QTest::addColumn<int>("blocks");
    QTest::newRow("nothing") << 0u << 0u << 0 << 0;
    QTest::newRow("one byte") << 0u << 1u << 1 << 0;
    QTest::newRow("exactly one block") << 0u << 0x10000u << 0 << 1;
    QTest::newRow("block and a sector") << 0u << 0x11000u << 1 << 1;
    // One sector leads from 0xF000 to the boundary at 0x10000, and the remaining 0x10000 bytes are
    // one block.
    QTest::newRow("unaligned start uses sectors up to the block")
        << 0xF000u << 0x11000u << 1 << 1;
    QTest::newRow("range shorter than block at boundary") << 0x10000u << 0xF000u << 15 << 0;
    QTest::newRow("whole chip") << 0u << 0x400000u << 0 << 64;
    // 20192 / 4096 is about 4.93, hence 5 sectors.
    QTest::newRow("20192 bytes rounds up to 5 sectors") << 0x10000u << 20192u << 5 << 0;
}

void FlashModelTest::eraseTime()
{
    QFETCH(quint32, offset);
    QFETCH(quint32, length);
    QFETCH(int, sectors);
    QFETCH(int, blocks);
    const NorFlashTimings timings;
    const FlashTimingModel model(timings);
    QCOMPARE(model.eraseTime(offset, length), nanoseconds(timings.sectorErase * sectors + timings.blockErase * blocks));
}

// Cost depends on how many 256-byte pages a range touches, not on its length alone.
void FlashModelTest::programTimeCountsTouchedPages_data()
{
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<int>("pages");
    QTest::newRow("empty") << 0u << 0u << 0;
    QTest::newRow("one page") << 0x100u << 256u << 1;
    // 0x1F0 + 32 ends at 0x210, so these 32 bytes touch the pages at 0x100 and 0x200.
    QTest::newRow("straddles two") << 0x1F0u << 32u << 2;
    QTest::newRow("1 KB block") << 0x400u << 1024u << 4;
    QTest::newRow("4 MB") << 0u << 0x400000u << 16384;
}

void FlashModelTest::programTimeCountsTouchedPages()
{
    QFETCH(quint32, offset);
    QFETCH(quint32, length);
    QFETCH(int, pages);
    const FlashTimingModel model;
    QCOMPARE(model.programTime(offset, length), nanoseconds(NorFlashTimings{}.pageProgram * pages));
}

// An inflated stream cut at arbitrary points costs the same as one write.
void FlashModelTest::streamedOutputPaysEachPageOnce()
{
    const FlashTimingModel model;
    const std::uint32_t offset = 0x10000;
    nanoseconds total{};
    std::uint32_t written = 0;
    // Ends at 1000, 1001, 1301, 3301 and 4096, so the cuts fall inside pages. Priced separately
    // the pieces touch 4 + 1 + 3 + 8 + 4 = 20 pages; with a shared page paid once the sum is 4 + 0
    // + 2 + 7 + 3 = 16.
    for (std::uint32_t piece : {1000u, 1u, 300u, 2000u, 795u}) {
        total += model.continuedProgramTime(offset + written, piece);
        written += piece;
    }
    QCOMPARE(written, 4096u);
    QCOMPARE(total, model.programTime(offset, 4096));
    QCOMPARE(total, nanoseconds(NorFlashTimings{}.pageProgram * 16));
}

// 10 bits per byte, in each direction independently; a chunk picked up while
// the line is still busy queues behind it.
void FlashModelTest::uartPacingFollowsBaud()
{
    // One fixed time point serves as the origin for every call, so the results are exact and do
    // not depend on how fast the test runs.
    const auto start = SteadyClock::now();
    UartPacer pacer(true, 115200);
    // 11520 bytes are 115200 bits, one second at this rate. The next chunk arrives at 0.5 s, waits
    // until 1.0 s and takes 0.1 s more.
    QCOMPARE(pacer.received(start, 11520), start + seconds(1));
    QCOMPARE(pacer.received(start + milliseconds(500), 1152), start + milliseconds(1100));
    // Starts at once although the receive side is busy until 1.1 s.
    QCOMPARE(pacer.transmitted(start, 1152), start + milliseconds(100));

    pacer.setBaud(1'000'000);
    // The line has been idle since 0.1 s, so time counts from the call: 1,000,000 bits at the new
    // rate take one second.
    QCOMPARE(pacer.transmitted(start + seconds(2), 100'000), start + seconds(3));
    QVERIFY(pacer.receiveChunk() >= 16);

    // Without pacing, a chunk of whatever size is done at the moment it is handed over.
    UartPacer unpaced(false);
    QCOMPARE(unpaced.received(start, 1'000'000), start);
    QCOMPARE(unpaced.transmitted(start, 1'000'000), start);
}

QTEST_GUILESS_MAIN(FlashModelTest)
#include "tst_sim_flash_model.moc"
