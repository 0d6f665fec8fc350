// The ROM loader's command handling, driven directly (no pty, no clock).

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

#include "esp32c3sim/flash_memory.h"
#include "esp32c3sim/flash_timing.h"
#include "simclient/rom_client.h"
#include "esp32c3sim/rom_loader.h"

using namespace esp32c3sim;
using simclient::words;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t kNoReply = 0xFF;

Request makeRequest(std::uint8_t opcode, Bytes data, std::uint32_t checksum = 0)
{
    Request request;
    request.opcode = opcode;
    request.declaredLength = static_cast<std::uint16_t>(data.size());
    request.checksum = checksum;
    request.data = std::move(data);
    return request;
}

Request dataRequest(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return makeRequest(opcode, simclient::dataBlock(sequence, payload), simclient::blockChecksum(payload));
}

std::uint8_t errorOf(const LoaderOutcome& outcome)
{
    return outcome.replies.empty() ? kNoReply : static_cast<std::uint8_t>(outcome.replies.front().error);
}

Bytes mixedImage(std::size_t size)
{
    std::mt19937 random(7);
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = (i / 512) % 2 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i % 7);
    return image;
}

QByteArray md5Hex(std::span<const std::uint8_t> bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex();
}

// A fresh chip with SPI attached, the state a host reaches before flashing.
struct Chip {
    explicit Chip(const QTemporaryDir& dir, FaultPlan faults = {}, const ChipIdentity& identity = kEsp32c3)
        : flash(dir.filePath("flash.bin").toStdString(), std::nullopt)
        , loader(flash, identity, faults)
    {
        loader.handle(makeRequest(0x0D, words({0, 0})));
    }

    LoaderOutcome send(std::uint8_t opcode, Bytes data, std::uint32_t checksum = 0)
    {
        return loader.handle(makeRequest(opcode, std::move(data), checksum));
    }

    LoaderOutcome sendBlock(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
    {
        return loader.handle(dataRequest(opcode, sequence, payload));
    }

    Bytes flashBytes(std::uint32_t offset, std::uint32_t length) const
    {
        const auto bytes = flash.read(offset, length);
        return Bytes(bytes.begin(), bytes.end());
    }

    FlashMemory flash;
    RomLoader loader;
};

} // namespace

class RomLoaderTest : public QObject {
    Q_OBJECT

private slots:
    void syncAnswersEightTimes();
    void malformedCommandsGetRomErrors_data();
    void malformedCommandsGetRomErrors();
    void flashCommandsNeedSpiAttach();
    void plainWriteKeepsBlocksInOrder();
    void compressedWriteStreamsAcrossBlocks_data();
    void compressedWriteStreamsAcrossBlocks();
    void compressedWriteRejectsBadStreams_data();
    void compressedWriteRejectsBadStreams();
    void beginErasesWholeSectorsOnly();
    void busyTimesFollowFlashModel();
    void identityAnswers();
    void changeBaudrate();
    void md5FaultAltersDigest();
    void dropAfterCutsTheCrossingBlock();
    void memoryUploadAcceptedWithoutRunning();

private:
    QTemporaryDir dir_;
};

void RomLoaderTest::syncAnswersEightTimes()
{
    Chip chip(dir_);
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    const auto outcome = chip.send(0x08, body);
    QCOMPARE(outcome.replies.size(), std::size_t{8});
    for (const Response& reply : outcome.replies) {
        QCOMPARE(reply.opcode, std::uint8_t{0x08});
        QCOMPARE(reply.value, 0x20120707u);
        QVERIFY(reply.ok());
    }
    body.back() = 0x54;
    const auto bad = chip.send(0x08, body);
    QCOMPARE(bad.replies.size(), std::size_t{1});
    QCOMPARE(errorOf(bad), std::uint8_t{0x05});
}

void RomLoaderTest::malformedCommandsGetRomErrors_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("error");

    QTest::newRow("unknown opcode") << 0x55 << Bytes{} << 0x05;
    QTest::newRow("stub-only erase region") << 0xD1 << words({0, 0x1000}) << 0x05;
    QTest::newRow("READ_REG short") << 0x0A << Bytes{0, 0, 0} << 0x05;
    QTest::newRow("WRITE_REG not 16-byte groups") << 0x09 << Bytes(20, 0) << 0x05;
    QTest::newRow("SPI_ATTACH 6 bytes") << 0x0D << Bytes(6, 0) << 0x05;
    QTest::newRow("SPI_SET_PARAMS short") << 0x0B << words({0, 0x400000, 0x10000, 0x1000, 0x100}) << 0x05;
    QTest::newRow("CHANGE_BAUDRATE one word") << 0x0F << words({921600}) << 0x05;
    QTest::newRow("CHANGE_BAUDRATE zero") << 0x0F << words({0, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN three words") << 0x02 << words({0x1000, 1, 0x400}) << 0x05;
    QTest::newRow("FLASH_BEGIN unaligned offset") << 0x02 << words({0x1000, 4, 0x400, 0x1800, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN past 4 MiB") << 0x02 << words({0x2000, 8, 0x400, 0x3FF000, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN zero block size") << 0x02 << words({0x1000, 4, 0, 0, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN encrypted") << 0x02 << words({0x1000, 4, 0x400, 0, 1}) << 0x06;
    QTest::newRow("FLASH_DATA without BEGIN") << 0x03 << simclient::dataBlock(0, Bytes(4, 1)) << 0x06;
    QTest::newRow("FLASH_END no flag") << 0x04 << Bytes{} << 0x05;
    QTest::newRow("MD5 past the end") << 0x13 << words({0x3FF000, 0x2000, 0, 0}) << 0x05;
    QTest::newRow("MEM_DATA without BEGIN") << 0x07 << simclient::dataBlock(0, Bytes(4, 1)) << 0x06;
    QTest::newRow("MEM_END one word") << 0x06 << words({0}) << 0x05;
}

void RomLoaderTest::malformedCommandsGetRomErrors()
{
    QFETCH(int, opcode);
    QFETCH(Bytes, data);
    QFETCH(int, error);
    Chip chip(dir_);
    const std::uint32_t checksum = data.size() > 16 ? simclient::blockChecksum(std::span(data).subspan(16)) : 0;
    const auto outcome = chip.send(static_cast<std::uint8_t>(opcode), data, checksum);
    QCOMPARE(outcome.replies.size(), std::size_t{1});
    QCOMPARE(outcome.replies.front().opcode, static_cast<std::uint8_t>(opcode));
    QCOMPARE(int(errorOf(outcome)), error);
    QVERIFY(!outcome.newBaud);
}

void RomLoaderTest::flashCommandsNeedSpiAttach()
{
    FlashMemory flash(dir_.filePath("unattached.bin").toStdString(), std::nullopt);
    RomLoader loader(flash, kEsp32c3, {});
    QCOMPARE(errorOf(loader.handle(makeRequest(0x10, words({0x1000, 1, 0x400, 0, 0})))), std::uint8_t{0x06});
    QCOMPARE(errorOf(loader.handle(makeRequest(0x13, words({0, 0x1000, 0, 0})))), std::uint8_t{0x06});
    // The 4-byte form some hosts send is enough.
    QCOMPARE(errorOf(loader.handle(makeRequest(0x0D, words({0})))), std::uint8_t{0x00});
    QCOMPARE(errorOf(loader.handle(makeRequest(0x10, words({0x1000, 1, 0x400, 0, 0})))), std::uint8_t{0x00});
}

void RomLoaderTest::plainWriteKeepsBlocksInOrder()
{
    Chip chip(dir_);
    const Bytes image = mixedImage(3 * 1024);
    const auto block = [&](int index) { return Bytes(image.begin() + index * 1024, image.begin() + (index + 1) * 1024); };
    // The 4-word form, without the ROM's encrypted flag.
    QCOMPARE(errorOf(chip.send(0x02, words({3 * 1024, 3, 1024, 0x2000}))), std::uint8_t{0x00});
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
    QCOMPARE(errorOf(chip.send(0x04, words({1}))), std::uint8_t{0x00});

    QCOMPARE(chip.flashBytes(0x2000, 3 * 1024), image);
    QCOMPARE(chip.flashBytes(0x2000 + 3 * 1024, 1024), Bytes(1024, 0xFF));
    QCOMPARE(errorOf(chip.sendBlock(0x03, 3, block(0))), std::uint8_t{0x06}); // session closed
}

void RomLoaderTest::compressedWriteStreamsAcrossBlocks_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("imageSize");
    QTest::newRow("ROM 1 KB blocks") << 1024 << 20192;
    QTest::newRow("odd 1000-byte blocks") << 1000 << 9000;
    QTest::newRow("16 KB blocks") << 16384 << 150000;
    QTest::newRow("one block holds it all") << 16384 << 4096;
}

void RomLoaderTest::compressedWriteStreamsAcrossBlocks()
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

void RomLoaderTest::compressedWriteRejectsBadStreams_data()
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

void RomLoaderTest::compressedWriteRejectsBadStreams()
{
    QFETCH(Bytes, stream);
    QFETCH(std::uint32_t, eraseSize);
    Chip chip(dir_);
    QCOMPARE(errorOf(chip.send(0x10, words({eraseSize, 1, 0x4000, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x11, 0, stream)), std::uint8_t{0x0B});
    // Nothing beyond the erased range was touched.
    QCOMPARE(chip.flashBytes(eraseSize, 4096), Bytes(4096, 0xFF));
}

void RomLoaderTest::beginErasesWholeSectorsOnly()
{
    Chip chip(dir_);
    chip.flash.program(0, Bytes(0x4000, 0x00));
    QCOMPARE(errorOf(chip.send(0x10, words({1024, 1, 1024, 0x1000, 0}))), std::uint8_t{0x00});
    QCOMPARE(chip.flashBytes(0x0000, 0x1000), Bytes(0x1000, 0x00));
    QCOMPARE(chip.flashBytes(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    QCOMPARE(chip.flashBytes(0x2000, 0x2000), Bytes(0x2000, 0x00));
}

void RomLoaderTest::busyTimesFollowFlashModel()
{
    Chip chip(dir_);
    const FlashTimingModel model;
    QCOMPARE(chip.send(0x02, words({0x20000, 128, 1024, 0x10000, 0})).busy, model.eraseTime(0x10000, 0x20000));
    QCOMPARE(chip.sendBlock(0x03, 0, Bytes(1024, 0x5A)).busy, model.programTime(0x10000, 1024));
    const auto registerDelay = chip.send(0x09, words({0x600080A8, 1, 0xFFFFFFFF, 250, 0x600080A8, 0, 0xFFFFFFFF, 750}));
    QCOMPARE(registerDelay.busy, std::chrono::nanoseconds(std::chrono::microseconds(1000)));
}

void RomLoaderTest::identityAnswers()
{
    for (const ChipIdentity* identity : {&kEsp32c3, &kEsp32s3}) {
        Chip chip(dir_, {}, *identity);
        const auto info = chip.send(0x14, {});
        QCOMPARE(errorOf(info), std::uint8_t{0x00});
        const Bytes& payload = info.replies.front().payload;
        QCOMPARE(payload.size(), std::size_t{20});
        QCOMPARE(payload[12], static_cast<std::uint8_t>(identity->chipId));
        QCOMPARE(chip.send(0x0A, words({0x40001000})).replies.front().value, identity->detectMagic);
    }
}

void RomLoaderTest::changeBaudrate()
{
    Chip chip(dir_);
    const auto changed = chip.send(0x0F, words({1500000, 0}));
    QCOMPARE(errorOf(changed), std::uint8_t{0x00});
    QCOMPARE(changed.newBaud, std::optional<std::uint32_t>(1500000));

    FaultPlan refusing;
    refusing.refuseBaudChange = true;
    Chip stubborn(dir_, refusing);
    const auto refused = stubborn.send(0x0F, words({1500000, 0}));
    QCOMPARE(errorOf(refused), std::uint8_t{0x06});
    QVERIFY(!refused.newBaud);
}

void RomLoaderTest::md5FaultAltersDigest()
{
    FaultPlan faults;
    faults.badMd5 = true;
    Chip chip(dir_, faults);
    const auto reply = chip.send(0x13, words({0, 0x1000, 0, 0}));
    QCOMPARE(errorOf(reply), std::uint8_t{0x00});
    const Bytes& text = reply.replies.front().payload;
    QCOMPARE(text.size(), std::size_t{32});
    QVERIFY(QByteArray(reinterpret_cast<const char*>(text.data()), 32) != md5Hex(Bytes(0x1000, 0xFF)));
}

void RomLoaderTest::dropAfterCutsTheCrossingBlock()
{
    FaultPlan faults;
    faults.dropAfterFlashBytes = 2048;
    Chip chip(dir_, faults);
    QCOMPARE(errorOf(chip.send(0x02, words({0x1000, 4, 1024, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, Bytes(1024, 0x11))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, Bytes(1024, 0x22))), std::uint8_t{0x00});
    const auto dropped = chip.sendBlock(0x03, 2, Bytes(1024, 0x33));
    QVERIFY(dropped.dropLine);
    QVERIFY(dropped.replies.empty());
    QCOMPARE(chip.flashBytes(2048, 1024), Bytes(1024, 0xFF));
}

void RomLoaderTest::memoryUploadAcceptedWithoutRunning()
{
    Chip chip(dir_);
    const Bytes part(0x1800, 0x6F);
    QCOMPARE(errorOf(chip.send(0x05, words({0x2000, 2, 0x1800, 0x40380000}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, part)), std::uint8_t{0x05});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 0, part)), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, part)), std::uint8_t{0x05}); // more than the declared size
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, Bytes(0x800, 0x6F))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.send(0x06, words({0, 0x40380400}))), std::uint8_t{0x00});
    // Still the ROM loader afterwards.
    QCOMPARE(chip.send(0x0A, words({0x40001000})).replies.front().value, kEsp32c3.detectMagic);
}

QTEST_GUILESS_MAIN(RomLoaderTest)
#include "tst_sim_loader.moc"
