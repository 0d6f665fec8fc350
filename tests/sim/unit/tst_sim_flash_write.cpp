// Flash write sessions in the ROM loader, driven directly (no pty, no clock):
// FLASH_BEGIN/FLASH_DATA and their deflate twins, and the ENDs. The ROM's
// reply fields and its sequence rules as a host sees them over the line are
// in tst_sim_rom_cases.

#include <QtTest>

#include "loader_fixture.h"

using namespace loadertest;
using simclient::words;

class FlashWriteTest : public QObject {
    Q_OBJECT

private slots:
    void plainBlocksGoToARunningPointer();
    void blocksLongerThanTheBeginBlockSizeRefused_data();
    void blocksLongerThanTheBeginBlockSizeRefused();
    void compressedWriteStreamsAcrossBlocks_data();
    void compressedWriteStreamsAcrossBlocks();
    void compressedBlockLongerThanBlockSizeRefused();
    void compressedWriteRejectsBadStreams_data();
    void compressedWriteRejectsBadStreams();
    void refusedBeginKeepsOrReplacesTheWrite_data();
    void refusedBeginKeepsOrReplacesTheWrite();
    void beginErasesWholeSectorsOnly();
    void endCommands_data();
    void endCommands();

private:
    QTemporaryDir dir_;
};

// Plain blocks are written one after the other from the BEGIN offset, each as
// long as its size word says: a short block moves the pointer less, and bytes
// sent beyond the size word are ignored.
void FlashWriteTest::plainBlocksGoToARunningPointer()
{
    Chip chip(dir_);
    const Bytes image = mixedImage(4 * 1024);
    const auto part = [&](std::size_t from, std::size_t length) {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                     image.begin() + static_cast<std::ptrdiff_t>(from + length));
    };
    QCOMPARE(errorOf(chip.send(0x02, words({4 * 1024, 4, 1024, 0x2000, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, part(0, 1024))), std::uint8_t{0x00});

    Bytes claimsMore = simclient::dataBlock(1, part(1024, 1024));
    claimsMore[0] = 0x01; // size word 1025, 1024 bytes sent
    QCOMPARE(errorOf(chip.send(0x03, claimsMore, simclient::blockChecksum(part(1024, 1024)))), std::uint8_t{0x05});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 2, part(1024, 1024))), std::uint8_t{0x05}); // skips 1

    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, part(1024, 500))), std::uint8_t{0x00});
    Bytes claimsLess = simclient::dataBlock(2, part(1524, 1024));
    claimsLess[0] = 0xE8; // size word 1000
    claimsLess[1] = 0x03;
    QCOMPARE(errorOf(chip.send(0x03, claimsLess, simclient::blockChecksum(part(1524, 1000)))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 3, part(2524, 1024))), std::uint8_t{0x00});
    // The block count is no limit: the next number past it is taken too.
    QCOMPARE(errorOf(chip.sendBlock(0x03, 4, part(3548, 548))), std::uint8_t{0x00});

    QCOMPARE(chip.flashBytes(0x2000, 4096), image);
}

void FlashWriteTest::blocksLongerThanTheBeginBlockSizeRefused_data()
{
    QTest::addColumn<int>("beginOpcode");
    QTest::addColumn<std::uint32_t>("blockSize");
    QTest::addColumn<int>("sentSize");
    QTest::newRow("plain, one byte over") << 0x02 << 1024u << 1025;
    QTest::newRow("plain, the largest block size") << 0x02 << 0x1800u << 0x1801;
    QTest::newRow("plain, block size 0") << 0x02 << 0u << 4;
    QTest::newRow("compressed, block size 0") << 0x10 << 0u << 4;
}

// A BEGIN block size the ROM takes, but a block longer than it: 01 05, nothing
// written, and the sequence number is still free for a proper block.
void FlashWriteTest::blocksLongerThanTheBeginBlockSizeRefused()
{
    QFETCH(int, beginOpcode);
    QFETCH(std::uint32_t, blockSize);
    QFETCH(int, sentSize);
    Chip chip(dir_);
    const auto dataOpcode = static_cast<std::uint8_t>(beginOpcode + 1);
    QCOMPARE(errorOf(chip.send(static_cast<std::uint8_t>(beginOpcode), words({0x2000, 2, blockSize, 0x4000, 0}))),
             std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(dataOpcode, 0, Bytes(static_cast<std::size_t>(sentSize), 0x00))),
             std::uint8_t{0x05});
    QCOMPARE(chip.flashBytes(0x4000, 0x2000), Bytes(0x2000, 0xFF));
    if (blockSize > 0 && beginOpcode == 0x02) {
        QCOMPARE(errorOf(chip.sendBlock(dataOpcode, 0, Bytes(blockSize, 0x3C))), std::uint8_t{0x00});
        QCOMPARE(chip.flashBytes(0x4000, blockSize), Bytes(blockSize, 0x3C));
    }
}

void FlashWriteTest::compressedWriteStreamsAcrossBlocks_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("imageSize");
    QTest::newRow("ROM 1 KB blocks") << 1024 << 20192;
    QTest::newRow("odd 1000-byte blocks") << 1000 << 9000;
    QTest::newRow("largest blocks the ROM takes") << 0x1800 << 150000;
    QTest::newRow("one block holds it all") << 0x1800 << 4096;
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
    QCOMPARE(errorOf(chip.send(0x10, words({eraseSize, 1, 0x1800, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x11, 0, stream)), std::uint8_t{0x0B});
    // Nothing beyond the erased range was touched.
    QCOMPARE(chip.flashBytes(eraseSize, 4096), Bytes(4096, 0xFF));
}

// A BEGIN the ROM refuses as malformed leaves the earlier write going; one
// it refuses for where it points has already replaced it (its blocks land in
// unerased flash, tst_sim_rom_cases shows that). A set encrypted flag is
// refused here, and then nothing is written at all.
void FlashWriteTest::refusedBeginKeepsOrReplacesTheWrite_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<Bytes>("begin");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("nextBlockError");
    QTest::addColumn<std::uint32_t>("nextBlockAt");
    QTest::newRow("four words: earlier write goes on") << 0x02 << words({0x1000, 4, 1024, 0x10000}) << 0x05 << 0x00
                                                       << 1024u;
    QTest::newRow("block size too big: earlier write goes on")
        << 0x02 << words({0x1000, 1, 0x1801, 0x10000, 0}) << 0x05 << 0x00 << 1024u;
    QTest::newRow("past the end: new write, nothing on the chip to take it")
        << 0x02 << words({0x1000, 4, 1024, 0x400000, 0}) << 0x06 << 0x06 << 0u;
    QTest::newRow("encrypted: no write") << 0x02 << words({0x1000, 4, 1024, 0x10000, 1}) << 0x06 << 0x06 << 0u;
}

void FlashWriteTest::refusedBeginKeepsOrReplacesTheWrite()
{
    QFETCH(int, opcode);
    QFETCH(Bytes, begin);
    QFETCH(int, error);
    QFETCH(int, nextBlockError);
    QFETCH(std::uint32_t, nextBlockAt);
    Chip chip(dir_);
    QCOMPARE(errorOf(chip.send(0x02, words({2048, 2, 1024, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, Bytes(1024, 0x11))), std::uint8_t{0x00});

    QCOMPARE(int(errorOf(chip.send(static_cast<std::uint8_t>(opcode), begin))), error);
    const std::uint32_t sequence = nextBlockError == 0 ? 1 : 0;
    QCOMPARE(int(errorOf(chip.sendBlock(0x03, sequence, Bytes(1024, 0x22)))), nextBlockError);
    QCOMPARE(chip.flashBytes(0, 1024), Bytes(1024, 0x11));
    if (nextBlockError == 0)
        QCOMPARE(chip.flashBytes(nextBlockAt, 1024), Bytes(1024, 0x22));
    else
        QCOMPARE(chip.flashBytes(1024, 1024), Bytes(1024, 0xFF));
    QCOMPARE(chip.flashBytes(0x10000, 1024), Bytes(1024, 0xFF));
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


// FLASH_DEFL_END: flag 0 reboots (a fresh ROM: SPI_ATTACH needed again),
// flag 1 stays in the loader. FLASH_END runs user code whatever its flag:
// the loader is gone. It answers success only for its "run" form (flag 1)
// after a plain write, as the ROM does, and 01 06 otherwise. The flash keeps
// what was written.
void FlashWriteTest::endCommands_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<std::uint32_t>("flag");
    QTest::addColumn<bool>("writeFirst");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("next");
    using Next = LoaderOutcome::Next;
    QTest::newRow("FLASH_END(0)") << 0x04 << 0u << true << 0x06 << int(Next::UserCode);
    QTest::newRow("FLASH_END(1)") << 0x04 << 1u << true << 0x00 << int(Next::UserCode);
    QTest::newRow("FLASH_END run, no write") << 0x04 << 1u << false << 0x06 << int(Next::UserCode);
    QTest::newRow("FLASH_DEFL_END reboot") << 0x12 << 0u << true << 0x00 << int(Next::Reboot);
    QTest::newRow("FLASH_DEFL_END stay") << 0x12 << 1u << true << 0x00 << int(Next::Loader);
}

void FlashWriteTest::endCommands()
{
    QFETCH(int, opcode);
    QFETCH(std::uint32_t, flag);
    QFETCH(bool, writeFirst);
    QFETCH(int, error);
    QFETCH(int, next);
    Chip chip(dir_);
    const Bytes image = mixedImage(1024);
    if (writeFirst && opcode == 0x04) {
        QCOMPARE(errorOf(chip.send(0x02, words({1024, 1, 1024, 0, 0}))), std::uint8_t{0x00});
        QCOMPARE(errorOf(chip.sendBlock(0x03, 0, image)), std::uint8_t{0x00});
    } else if (writeFirst) {
        QCOMPARE(errorOf(chip.send(0x10, words({1024, 1, 1024, 0, 0}))), std::uint8_t{0x00});
        QCOMPARE(errorOf(chip.sendBlock(0x11, 0, simclient::zlibCompress(image))), std::uint8_t{0x00});
    }
    const auto end = static_cast<std::uint8_t>(opcode);
    QCOMPARE(errorOf(chip.send(end, {})), std::uint8_t{0x05});
    QVERIFY(chip.loader.listening());

    const auto answered = chip.send(end, words({flag}));
    QCOMPARE(answered.replies.size(), std::size_t{1});
    QCOMPARE(answered.replies.front().opcode, end);
    QCOMPARE(int(errorOf(answered)), error);
    QCOMPARE(int(answered.next), next);
    QCOMPARE(answered.emptyFrameAfter, answered.next == LoaderOutcome::Next::Reboot);

    const auto begin = chip.send(0x02, words({1024, 1, 1024, 0x1000, 0}));
    switch (answered.next) {
    case LoaderOutcome::Next::Loader:
        QCOMPARE(errorOf(begin), std::uint8_t{0x00});
        break;
    case LoaderOutcome::Next::Reboot:
        QCOMPARE(errorOf(begin), std::uint8_t{0x06}); // not attached after the reset
        QVERIFY(chip.loader.listening());
        break;
    default:
        QVERIFY(begin.replies.empty());
        QVERIFY(!chip.loader.listening());
    }
    QCOMPARE(chip.flashBytes(0, 1024), writeFirst ? image : Bytes(1024, 0xFF));
}

QTEST_GUILESS_MAIN(FlashWriteTest)
#include "tst_sim_flash_write.moc"
