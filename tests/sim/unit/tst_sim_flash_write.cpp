// Flash write sessions in the ROM loader, driven directly (no pty, no clock):
// FLASH_BEGIN/FLASH_DATA and their deflate twins, and the END that leaves the
// loader.

#include <QtTest>

#include "loader_fixture.h"

using namespace loadertest;
using simclient::words;

class FlashWriteTest : public QObject {
    Q_OBJECT

private slots:
    void plainWriteKeepsBlocksInOrder();
    void plainBlocksCarryTheBeginBlockSize_data();
    void plainBlocksCarryTheBeginBlockSize();
    void compressedWriteStreamsAcrossBlocks_data();
    void compressedWriteStreamsAcrossBlocks();
    void compressedBlockLongerThanBlockSizeRefused();
    void compressedWriteRejectsBadStreams_data();
    void compressedWriteRejectsBadStreams();
    void failedBeginClosesThePreviousWrite_data();
    void failedBeginClosesThePreviousWrite();
    void beginErasesWholeSectorsOnly();
    void flashEndLeavesTheLoader_data();
    void flashEndLeavesTheLoader();

private:
    QTemporaryDir dir_;
};

void FlashWriteTest::plainWriteKeepsBlocksInOrder()
{
    Chip chip(dir_);
    const Bytes image = mixedImage(3 * 1024);
    const auto block = [&](int index) { return Bytes(image.begin() + index * 1024, image.begin() + (index + 1) * 1024); };
    QCOMPARE(errorOf(chip.send(0x02, words({3 * 1024, 3, 1024, 0x2000, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, block(0))), std::uint8_t{0x00});

    Bytes corrupted = block(1);
    const std::uint32_t goodSum = simclient::blockChecksum(corrupted);
    corrupted[5] ^= 0x40;
    QCOMPARE(errorOf(chip.send(0x03, simclient::dataBlock(1, corrupted), goodSum)), std::uint8_t{0x07});
    Bytes lying = simclient::dataBlock(1, block(1));
    lying[0] = 0x01; // header length 1025 vs 1024 bytes sent
    QCOMPARE(errorOf(chip.send(0x03, lying, simclient::blockChecksum(block(1)))), std::uint8_t{0x05});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 2, block(2))), std::uint8_t{0x05}); // skips 1

    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, block(1))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, block(1))), std::uint8_t{0x00}); // retry after a lost reply
    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, block(2))), std::uint8_t{0x05}); // same seq, other bytes
    QCOMPARE(errorOf(chip.sendBlock(0x03, 2, block(2))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 3, block(2))), std::uint8_t{0x05}); // past the block count

    QCOMPARE(chip.flashBytes(0x2000, 3 * 1024), image);
    QCOMPARE(chip.flashBytes(0x2000 + 3 * 1024, 1024), Bytes(1024, 0xFF));
}

// Uncompressed blocks all carry the BEGIN block size; the host pads the last
// one with 0xFF. A refused block leaves the write open for the right one.
void FlashWriteTest::plainBlocksCarryTheBeginBlockSize_data()
{
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("error");
    QTest::newRow("last block padded") << 2 << 1024 << 0x00;
    QTest::newRow("last block unpadded") << 2 << 452 << 0x05;
    QTest::newRow("last block one word long") << 2 << 1028 << 0x05;
    QTest::newRow("first block short") << 0 << 1020 << 0x05;
    QTest::newRow("empty block") << 1 << 0 << 0x05;
}

void FlashWriteTest::plainBlocksCarryTheBeginBlockSize()
{
    QFETCH(int, sequence);
    QFETCH(int, size);
    QFETCH(int, error);
    Chip chip(dir_);
    const std::uint32_t offset = 0x4000;
    Bytes padded = mixedImage(2500);
    padded.resize(3 * 1024, 0xFF);
    const auto block = [&](int index) {
        return Bytes(padded.begin() + index * 1024, padded.begin() + (index + 1) * 1024);
    };
    QCOMPARE(errorOf(chip.send(0x02, words({2500, 3, 1024, offset, 0}))), std::uint8_t{0x00});
    for (int seq = 0; seq < sequence; ++seq)
        QCOMPARE(errorOf(chip.sendBlock(0x03, static_cast<std::uint32_t>(seq), block(seq))), std::uint8_t{0x00});

    Bytes odd = block(sequence);
    odd.resize(static_cast<std::size_t>(size), 0xFF);
    const auto at = static_cast<std::uint32_t>(sequence);
    QCOMPARE(int(errorOf(chip.sendBlock(0x03, at, odd))), error);
    if (error != 0) {
        QCOMPARE(chip.flashBytes(offset + at * 1024, 1024), Bytes(1024, 0xFF));
        QCOMPARE(errorOf(chip.sendBlock(0x03, at, block(sequence))), std::uint8_t{0x00});
    }
    for (int seq = sequence + 1; seq < 3; ++seq)
        QCOMPARE(errorOf(chip.sendBlock(0x03, static_cast<std::uint32_t>(seq), block(seq))), std::uint8_t{0x00});
    QCOMPARE(chip.flashBytes(offset, 3 * 1024), padded);
}

void FlashWriteTest::compressedWriteStreamsAcrossBlocks_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("imageSize");
    QTest::newRow("ROM 1 KB blocks") << 1024 << 20192;
    QTest::newRow("odd 1000-byte blocks") << 1000 << 9000;
    QTest::newRow("16 KB blocks") << 16384 << 150000;
    QTest::newRow("one block holds it all") << 16384 << 4096;
}

void FlashWriteTest::compressedWriteStreamsAcrossBlocks()
{
    QFETCH(int, blockSize);
    QFETCH(int, imageSize);
    Chip chip(dir_);
    const std::uint32_t offset = 0x10000;
    const Bytes image = mixedImage(static_cast<std::size_t>(imageSize));
    const Bytes compressed = simclient::zlibCompress(image);
    const auto blocks = static_cast<std::uint32_t>((compressed.size() + blockSize - 1) / blockSize);
    const auto rounded = static_cast<std::uint32_t>((image.size() + 1023) / 1024 * 1024);

    QCOMPARE(errorOf(chip.send(0x10, words({rounded, blocks, static_cast<std::uint32_t>(blockSize), offset, 0}))),
             std::uint8_t{0x00});
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const std::size_t start = seq * static_cast<std::size_t>(blockSize);
        const Bytes payload(compressed.begin() + static_cast<std::ptrdiff_t>(start),
                            compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), start + blockSize)));
        QCOMPARE(errorOf(chip.sendBlock(0x11, seq, payload)), std::uint8_t{0x00});
    }

    QCOMPARE(chip.flashBytes(offset, static_cast<std::uint32_t>(image.size())), image);
    QCOMPARE(chip.flashBytes(offset - 64, 64), Bytes(64, 0xFF));
    QCOMPARE(chip.flashBytes(offset + static_cast<std::uint32_t>(image.size()), 4096), Bytes(4096, 0xFF));

    const auto md5 = chip.send(0x13, words({offset, static_cast<std::uint32_t>(image.size()), 0, 0}));
    QCOMPARE(errorOf(md5), std::uint8_t{0x00});
    const Bytes& text = md5.replies.front().payload;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size())), md5Hex(image));
}

// Compressed blocks may end short but never run past the BEGIN block size.
void FlashWriteTest::compressedBlockLongerThanBlockSizeRefused()
{
    Chip chip(dir_);
    const std::uint32_t offset = 0x8000;
    const Bytes image = mixedImage(6000);
    const Bytes compressed = simclient::zlibCompress(image);
    QVERIFY(compressed.size() > 2048);
    const auto blocks = static_cast<std::uint32_t>((compressed.size() + 1023) / 1024);
    QCOMPARE(errorOf(chip.send(0x10, words({6144, blocks, 1024, offset, 0}))), std::uint8_t{0x00});

    const Bytes tooLong(compressed.begin(), compressed.begin() + 1025);
    QCOMPARE(errorOf(chip.sendBlock(0x11, 0, tooLong)), std::uint8_t{0x05});
    QCOMPARE(chip.flashBytes(offset, 6144), Bytes(6144, 0xFF));

    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const std::size_t start = seq * std::size_t{1024};
        const Bytes payload(compressed.begin() + static_cast<std::ptrdiff_t>(start),
                            compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), start + 1024)));
        QCOMPARE(errorOf(chip.sendBlock(0x11, seq, payload)), std::uint8_t{0x00});
    }
    QCOMPARE(chip.flashBytes(offset, 6000), image);
}

void FlashWriteTest::compressedWriteRejectsBadStreams_data()
{
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<std::uint32_t>("eraseSize");

    const Bytes image = mixedImage(8192);
    Bytes garbled = simclient::zlibCompress(image);
    garbled[0] = 0x00; // not a zlib header
    QTest::newRow("not zlib") << garbled << 8192u;

    QTest::newRow("inflates past the erased range") << simclient::zlibCompress(image) << 4096u;

    Bytes trailing = simclient::zlibCompress(Bytes(100, 1));
    trailing.insert(trailing.end(), {1, 2, 3});
    QTest::newRow("bytes after the stream end") << trailing << 4096u;
}

void FlashWriteTest::compressedWriteRejectsBadStreams()
{
    QFETCH(Bytes, stream);
    QFETCH(std::uint32_t, eraseSize);
    Chip chip(dir_);
    QCOMPARE(errorOf(chip.send(0x10, words({eraseSize, 1, 0x4000, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x11, 0, stream)), std::uint8_t{0x0B});
    // Nothing beyond the erased range was touched.
    QCOMPARE(chip.flashBytes(eraseSize, 4096), Bytes(4096, 0xFF));
}

// Whatever makes a BEGIN fail, the write before it is over: its next block is
// refused as having no write to go to.
void FlashWriteTest::failedBeginClosesThePreviousWrite_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<Bytes>("begin");
    QTest::addColumn<int>("error");
    QTest::newRow("four-word FLASH_BEGIN") << 0x02 << words({0x1000, 4, 1024, 0x10000}) << 0x05;
    QTest::newRow("unaligned offset") << 0x02 << words({0x1000, 4, 1024, 0x10800, 0}) << 0x05;
    QTest::newRow("encrypted") << 0x02 << words({0x1000, 4, 1024, 0x10000, 1}) << 0x06;
    QTest::newRow("FLASH_DEFL_BEGIN zero block size") << 0x10 << words({0x1000, 4, 0, 0x10000, 0}) << 0x05;
}

void FlashWriteTest::failedBeginClosesThePreviousWrite()
{
    QFETCH(int, opcode);
    QFETCH(Bytes, begin);
    QFETCH(int, error);
    Chip chip(dir_);
    QCOMPARE(errorOf(chip.send(0x02, words({2048, 2, 1024, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, Bytes(1024, 0x11))), std::uint8_t{0x00});

    QCOMPARE(int(errorOf(chip.send(static_cast<std::uint8_t>(opcode), begin))), error);
    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, Bytes(1024, 0x22))), std::uint8_t{0x06});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, Bytes(1024, 0x11))), std::uint8_t{0x06});
    QCOMPARE(chip.flashBytes(0, 1024), Bytes(1024, 0x11));
    QCOMPARE(chip.flashBytes(1024, 1024), Bytes(1024, 0xFF));
}

void FlashWriteTest::beginErasesWholeSectorsOnly()
{
    Chip chip(dir_);
    chip.flash.program(0, Bytes(0x4000, 0x00));
    QCOMPARE(errorOf(chip.send(0x10, words({1024, 1, 1024, 0x1000, 0}))), std::uint8_t{0x00});
    QCOMPARE(chip.flashBytes(0x0000, 0x1000), Bytes(0x1000, 0x00));
    QCOMPARE(chip.flashBytes(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    QCOMPARE(chip.flashBytes(0x2000, 0x2000), Bytes(0x2000, 0x00));
}


// FLASH_END and FLASH_DEFL_END, reboot (0) or run (1), are answered and then
// the ROM is gone: nothing after them gets a reply. A malformed END is just
// refused.
void FlashWriteTest::flashEndLeavesTheLoader_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<std::uint32_t>("flag");
    QTest::newRow("FLASH_END reboot") << 0x04 << 0u;
    QTest::newRow("FLASH_END run") << 0x04 << 1u;
    QTest::newRow("FLASH_DEFL_END reboot") << 0x12 << 0u;
    QTest::newRow("FLASH_DEFL_END run") << 0x12 << 1u;
}

void FlashWriteTest::flashEndLeavesTheLoader()
{
    QFETCH(int, opcode);
    QFETCH(std::uint32_t, flag);
    Chip chip(dir_);
    const Bytes image = mixedImage(1024);
    if (opcode == 0x04) {
        QCOMPARE(errorOf(chip.send(0x02, words({1024, 1, 1024, 0, 0}))), std::uint8_t{0x00});
        QCOMPARE(errorOf(chip.sendBlock(0x03, 0, image)), std::uint8_t{0x00});
    } else {
        QCOMPARE(errorOf(chip.send(0x10, words({1024, 1, 1024, 0, 0}))), std::uint8_t{0x00});
        QCOMPARE(errorOf(chip.sendBlock(0x11, 0, simclient::zlibCompress(image))), std::uint8_t{0x00});
    }
    const auto end = static_cast<std::uint8_t>(opcode);
    QCOMPARE(errorOf(chip.send(end, {})), std::uint8_t{0x05});
    QVERIFY(!chip.loader.exited());

    const auto answered = chip.send(end, words({flag}));
    QCOMPARE(answered.replies.size(), std::size_t{1});
    QCOMPARE(answered.replies.front().opcode, end);
    QCOMPARE(errorOf(answered), std::uint8_t{0x00});
    QVERIFY(chip.loader.exited());

    Bytes syncBody{0x07, 0x07, 0x12, 0x20};
    syncBody.insert(syncBody.end(), 32, 0x55);
    QVERIFY(chip.send(0x08, syncBody).replies.empty());
    QVERIFY(chip.send(0x0A, words({0x40001000})).replies.empty());
    QVERIFY(chip.send(0x02, words({1024, 1, 1024, 0x1000, 0})).replies.empty());
    QVERIFY(chip.send(end, words({flag})).replies.empty());
    QCOMPARE(chip.flashBytes(0, 1024), image);
    QCOMPARE(chip.flashBytes(0x1000, 1024), Bytes(1024, 0xFF));
}

QTEST_GUILESS_MAIN(FlashWriteTest)
#include "tst_sim_flash_write.moc"
