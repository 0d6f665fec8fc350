// The ROM loader's command handling, driven directly (no pty, no clock).
// Flash write sessions have their own file, tst_sim_flash_write.

#include <QtTest>

#include "esp32c3sim/flash/flash_timing.h"
#include "loader_fixture.h"

using namespace loadertest;
using simclient::words;

// Hands opcode and data straight to the command handler and checks the outcome it returns: reply
// frames, error byte, busy time, new baud rate, dropped line, and what runs next. Tests that send
// commands build their own chip, because an open BEGIN, the next block number and a jump out of
// the loader all persist from one command to the next. Most go through the fixture's Chip; two
// call the loader's handler directly, to start without SPI_ATTACH or to send a wrong checksum.
class RomLoaderTest : public QObject {
    Q_OBJECT

private slots:
    void syncAnswersEightTimes();
    void malformedCommandsGetRomErrors_data();
    void malformedCommandsGetRomErrors();
    void flashCommandsNeedSpiAttach();
    void busyTimesFollowFlashModel();
    void identityAnswers();
    void changeBaudrate();
    void md5FaultAltersDigest();
    void dropAfterCutsTheCrossingBlock();
    void memoryUploadLandsInRam();
    void memoryEndZeroJumpsToTheUpload();

private:
    // Qt Test runs all slots on one object, so this directory serves every test and is deleted
    // with the object.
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
        // The value is the body's first four bytes read little-endian: 07 07 12 20 gives
        // 0x20120707.
        QCOMPARE(reply.value, 0x20120707u);
        QVERIFY(reply.ok());
    }
    // Only the last of the 36 bytes changes, so the refusal shows that the pattern is checked to
    // its end. A refused SYNC gets one reply, not eight.
    body.back() = 0x54;
    const auto bad = chip.send(0x08, body);
    QCOMPARE(bad.replies.size(), std::size_t{1});
    QCOMPARE(errorOf(bad), std::uint8_t{0x05});
}

// Qt Test runs the test of the same name once per row. In these rows a malformed BEGIN gets 0x05,
// while a well-formed one that the flash cannot honour (alignment, range, encryption) gets 0x06.
void RomLoaderTest::malformedCommandsGetRomErrors_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("error");

    QTest::newRow("READ_REG short") << 0x0A << Bytes{0, 0, 0} << 0x05;
    // 20 bytes are one whole 16-byte group and a 4-byte remainder.
    QTest::newRow("WRITE_REG not 16-byte groups") << 0x09 << Bytes(20, 0) << 0x05;
    QTest::newRow("SPI_ATTACH 6 bytes") << 0x0D << Bytes(6, 0) << 0x05;
    QTest::newRow("SPI_SET_PARAMS short") << 0x0B << words({0, 0x400000, 0x10000, 0x1000, 0x100}) << 0x05;
    // The first word is the rate; the zero in the second also appears in requests that succeed.
    QTest::newRow("CHANGE_BAUDRATE zero") << 0x0F << words({0, 0}) << 0x05;
    // The BEGIN words are erase size, block count, block size, flash offset and encrypted flag.
    QTest::newRow("FLASH_BEGIN three words") << 0x02 << words({0x1000, 1, 0x400}) << 0x05;
    // This ROM requires the fifth word (encrypted flag); the 4-word form of
    // older chips is refused.
    QTest::newRow("FLASH_BEGIN four words") << 0x02 << words({0x1000, 1, 0x400, 0}) << 0x05;
    QTest::newRow("FLASH_DEFL_BEGIN four words") << 0x10 << words({0x1000, 1, 0x400, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN six words") << 0x02 << words({0x1000, 1, 0x400, 0, 0, 0}) << 0x05;
    QTest::newRow("FLASH_DEFL_BEGIN six words") << 0x10 << words({0x1000, 1, 0x400, 0, 0, 0}) << 0x05;
    // 0x1800 lies in the middle of a 0x1000-byte sector, and erasing works on whole sectors.
    QTest::newRow("FLASH_BEGIN unaligned offset") << 0x02 << words({0x1000, 4, 0x400, 0x1800, 0}) << 0x06;
    // 0x3FF000 + 0x2000 = 0x401000, one sector beyond the end at 0x400000.
    QTest::newRow("FLASH_BEGIN past 4 MiB") << 0x02 << words({0x2000, 8, 0x400, 0x3FF000, 0}) << 0x06;
    QTest::newRow("FLASH_BEGIN 64 KB blocks") << 0x02 << words({0x10000, 1, 0x10000, 0, 0}) << 0x05;
    QTest::newRow("FLASH_DEFL_BEGIN 16 KB blocks") << 0x10 << words({0x10000, 4, 0x4000, 0, 0}) << 0x05;
    QTest::newRow("FLASH_BEGIN encrypted") << 0x02 << words({0x1000, 4, 0x400, 0, 1}) << 0x06;
    // The missing BEGIN is reported as 0x06 here, but as 0x05 for MEM_DATA below.
    QTest::newRow("FLASH_DATA without BEGIN") << 0x03 << simclient::dataBlock(0, Bytes(4, 1)) << 0x06;
    QTest::newRow("FLASH_END no flag") << 0x04 << Bytes{} << 0x05;
    // The same range overrun that earns a BEGIN 0x06 is a 0x05 for the MD5 command.
    QTest::newRow("MD5 past the end") << 0x13 << words({0x3FF000, 0x2000, 0, 0}) << 0x05;
    QTest::newRow("MEM_DATA without BEGIN") << 0x07 << simclient::dataBlock(0, Bytes(4, 1)) << 0x05;
    // One byte over the 0x1800 block size that memoryUploadLandsInRam gets accepted.
    QTest::newRow("MEM_BEGIN 0x1801 blocks") << 0x05 << words({0x2000, 2, 0x1801, 0x40380000}) << 0x05;
    QTest::newRow("MEM_END no words") << 0x06 << Bytes{} << 0x05;
}

void RomLoaderTest::malformedCommandsGetRomErrors()
{
    QFETCH(int, opcode);
    QFETCH(Bytes, data);
    QFETCH(int, error);
    // A new chip for each row: a BEGIN left open by an earlier row would spoil the "without BEGIN"
    // rows.
    Chip chip(dir_);
    // A data block has a 16-byte header, and its checksum covers what follows. Sending the right
    // one means the DATA rows are refused for the missing BEGIN and not with 0x07. The size test
    // also keeps subspan from starting past the end of short data.
    const std::uint32_t checksum = data.size() > 16 ? simclient::blockChecksum(std::span(data).subspan(16)) : 0;
    const auto outcome = chip.send(static_cast<std::uint8_t>(opcode), data, checksum);
    QCOMPARE(outcome.replies.size(), std::size_t{1});
    QCOMPARE(outcome.replies.front().opcode, static_cast<std::uint8_t>(opcode));
    QCOMPARE(int(errorOf(outcome)), error);
    // A refused request must not make the caller switch rates, which matters for the zero-baud
    // row.
    QVERIFY(!outcome.newBaud);
}

void RomLoaderTest::flashCommandsNeedSpiAttach()
{
    FlashMemory flash(dir_.filePath("unattached.bin").toStdString(), std::nullopt);
    // A bare loader, because flash commands sent through Chip succeed in the other tests without
    // any SPI_ATTACH.
    RomLoader loader(flash, kEsp32c3, {});
    QCOMPARE(errorOf(loader.handle(makeRequest(0x10, words({0x1000, 1, 0x400, 0, 0})))), std::uint8_t{0x06});
    QCOMPARE(errorOf(loader.handle(makeRequest(0x13, words({0, 0x1000, 0, 0})))), std::uint8_t{0x06});
    // The 4-byte form some hosts send is enough.
    QCOMPARE(errorOf(loader.handle(makeRequest(0x0D, words({0})))), std::uint8_t{0x00});
    // The same words as the first request, so only the attach in between can explain the different
    // answer.
    QCOMPARE(errorOf(loader.handle(makeRequest(0x10, words({0x1000, 1, 0x400, 0, 0})))), std::uint8_t{0x00});
}

void RomLoaderTest::busyTimesFollowFlashModel()
{
    Chip chip(dir_);
    const FlashTimingModel model;
    // The expected time comes from the model itself, so this pins which offset and length are
    // charged (0x10000 and 0x20000), not a duration.
    QCOMPARE(chip.send(0x02, words({0x20000, 128, 1024, 0x10000, 0})).busy, model.eraseTime(0x10000, 0x20000));
    // Block 0 is charged at the offset of the BEGIN above, so the order of these two commands
    // matters.
    QCOMPARE(chip.sendBlock(0x03, 0, Bytes(1024, 0x5A)).busy, model.programTime(0x10000, 1024));
    // Two groups of address, value, mask and delay in microseconds: the delays add up, 250 + 750 =
    // 1000, and the writes themselves add nothing.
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
        // Only the low byte of the chip id is compared.
        QCOMPARE(payload[12], static_cast<std::uint8_t>(identity->chipId));
        QCOMPARE(chip.send(0x0A, words({0x40001000})).replies.front().value, identity->detectMagic);
    }
}

void RomLoaderTest::changeBaudrate()
{
    Chip chip(dir_);
    const auto changed = chip.send(0x0F, words({1500000, 0}));
    QCOMPARE(errorOf(changed), std::uint8_t{0x00});
    // The loader only reports the new rate in its outcome; acting on it is left to the caller.
    QCOMPARE(changed.newBaud, std::optional<std::uint32_t>(1500000));
    QVERIFY(changed.emptyFrameAfter);

    // A refusal by fault gives 0x06, unlike the 0x05 for a rate of zero, and needs its own chip
    // because the plan is passed at construction.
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
    // The fault leaves the status at success, so a host can notice it only by comparing digests.
    QCOMPARE(errorOf(reply), std::uint8_t{0x00});
    const Bytes& text = reply.replies.front().payload;
    QCOMPARE(text.size(), std::size_t{32});
    // The digest of 0x1000 bytes of 0xFF is what an erased sector would give with no fault.
    QVERIFY(QByteArray(reinterpret_cast<const char*>(text.data()), 32) != md5Hex(Bytes(0x1000, 0xFF)));
}

void RomLoaderTest::dropAfterCutsTheCrossingBlock()
{
    FaultPlan faults;
    // Blocks 0 and 1 bring the total to exactly 2048 and are still answered; block 2 would cross
    // the limit.
    faults.dropAfterFlashBytes = 2048;
    Chip chip(dir_, faults);
    QCOMPARE(errorOf(chip.send(0x02, words({0x1000, 4, 1024, 0, 0}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 0, Bytes(1024, 0x11))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x03, 1, Bytes(1024, 0x22))), std::uint8_t{0x00});
    const auto dropped = chip.sendBlock(0x03, 2, Bytes(1024, 0x33));
    QVERIFY(dropped.dropLine);
    QVERIFY(dropped.replies.empty());
    // Block 2 belongs at 2 * 1024 = 2048; the range still reads as erased, so nothing of it was
    // written.
    QCOMPARE(chip.flashBytes(2048, 1024), Bytes(1024, 0xFF));
}

void RomLoaderTest::memoryUploadLandsInRam()
{
    Chip chip(dir_);
    const Bytes part(0x1800, 0x6F);
    // 0x2000 bytes in two blocks: a full one of 0x1800 and a remainder of 0x800.
    QCOMPARE(errorOf(chip.send(0x05, words({0x2000, 2, 0x1800, 0x40380000}))), std::uint8_t{0x00});
    // Block 1 before block 0 is refused, and the loader goes on expecting 0.
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, part)), std::uint8_t{0x05});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 0, part)), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, part)), std::uint8_t{0x05}); // more than the declared size
    // Number 1 is still free after the oversized attempt, and 0x1800 + 0x800 fills the declared
    // size exactly.
    QCOMPARE(errorOf(chip.sendBlock(0x07, 1, Bytes(0x800, 0x6F))), std::uint8_t{0x00});
    QCOMPARE(chip.send(0x0A, words({0x40380000})).replies.front().value, 0x6F6F6F6Fu);
    // The last word of the upload, 0x40380000 + 0x2000 - 4; the next read is the first word beyond
    // it and must be untouched.
    QCOMPARE(chip.send(0x0A, words({0x40381FFC})).replies.front().value, 0x6F6F6F6Fu);
    QCOMPARE(chip.send(0x0A, words({0x40382000})).replies.front().value, 0u);
    // MEM_END(1) stays in the loader; MEM_END(0) jumps to code the simulator
    // cannot run, after its reply.
    QCOMPARE(errorOf(chip.send(0x06, words({1, 0}))), std::uint8_t{0x00});
    QCOMPARE(chip.send(0x0A, words({0x40001000})).replies.front().value, kEsp32c3.detectMagic);
    const auto jumped = chip.send(0x06, words({0, 0x40380400}));
    QCOMPARE(errorOf(jumped), std::uint8_t{0x00});
    QCOMPARE(int(jumped.next), int(LoaderOutcome::Next::RamProgram));
    // After the jump there is no reply at all, not even an error.
    QVERIFY(chip.send(0x0A, words({0x40001000})).replies.empty());
}

// MEM_END(0, entry) answers, then jumps to what was uploaded: each segment
// at its MEM_BEGIN address, a segment begun again replaced, the bad block
// left out.
void RomLoaderTest::memoryEndZeroJumpsToTheUpload()
{
    Chip chip(dir_);
    const Bytes text(0x1900, 0x13), data(8, 0xD5);
    // A four-byte segment that the next MEM_BEGIN at the same address must replace; any 0xEE in
    // the result would mean it survived.
    QCOMPARE(errorOf(chip.send(0x05, words({4, 1, 0x1800, 0x40380000}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 0, Bytes(4, 0xEE))), std::uint8_t{0x00});
    // Three blocks are announced for 0x1900 bytes: 0x1800, a bad 0x100 that does not count, and a
    // good 0x100.
    QCOMPARE(errorOf(chip.send(0x05, words({0x1900, 3, 0x1800, 0x40380000}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 0, Bytes(text.begin(), text.begin() + 0x1800))), std::uint8_t{0x00});
    // Calls the handler directly to state a checksum of 0, which does not match the payload.
    QCOMPARE(errorOf(chip.loader.handle(makeRequest(0x07, simclient::dataBlock(1, Bytes(0x100, 0x13)), 0))),
             std::uint8_t{0x07});
    // The bad block used number 1 up, so the sequence goes on with 2, yet these bytes land
    // directly after block 0 and leave no gap.
    QCOMPARE(errorOf(chip.sendBlock(0x07, 2, Bytes(text.begin() + 0x1800, text.end()))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.send(0x05, words({8, 1, 0x1800, 0x3FC84000}))), std::uint8_t{0x00});
    QCOMPARE(errorOf(chip.sendBlock(0x07, 0, data)), std::uint8_t{0x00});

    const LoaderOutcome ended = chip.send(0x06, words({0, 0x40380010}));
    QCOMPARE(errorOf(ended), std::uint8_t{0x00});
    QCOMPARE(int(ended.next), int(LoaderOutcome::Next::RamProgram));
    QVERIFY(!chip.loader.listening());
    // Two segments in upload order, with the entry point 0x10 bytes into the first.
    const LoadedProgram expected({{0x40380000, text}, {0x3FC84000, data}}, 0x40380010);
    QCOMPARE(chip.loader.takeStartedProgram(), std::optional<LoadedProgram>(expected));
    // Even a refusal would count as a reply, so an empty list means the loader has stopped
    // answering.
    QVERIFY(chip.send(0x08, Bytes{0x07, 0x07, 0x12, 0x20}).replies.empty());
}

QTEST_GUILESS_MAIN(RomLoaderTest)
#include "tst_sim_loader.moc"
