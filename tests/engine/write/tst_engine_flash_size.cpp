// The board's real flash size, from the JEDEC ID our RAM flasher greets
// with (the simulated chip's --flash-id), against the images before the
// first erase: an image past the end ends in one error and nothing is
// written, whatever --flash-size says; one that fits lands. And the
// flasher's refusals read back with the status registers it saw.

#include "engine_fixture.h"
#include "loader/flash_chip.h"

#include <QTest>

using namespace enginetest;

// Sizes are checked at two depths: whole runs of the engine against a simulated chip, and direct
// calls to the functions that decode an ID or an error word.
class TestEngineFlashSize : public QObject {
    Q_OBJECT

private slots:
    void imageAgainstTheBoardsFlash_data();
    void imageAgainstTheBoardsFlash();
    void sizeFromTheId_data();
    void sizeFromTheId();
    void refusalNamesTheStatusRegisters();
};

void TestEngineFlashSize::imageAgainstTheBoardsFlash_data()
{
    // Written maker first, so 0xEF4015 has the maker in its high byte and the capacity in its low
    // byte; sizeFromTheId_data() holds its IDs in the opposite byte order.
    QTest::addColumn<std::uint32_t>("flashId");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error"); // empty: the image lands
    // 0x1F0000 + 0x20000 = 0x210000, which is 0x10000 past the end at 0x200000.
    QTest::newRow("2 MB Winbond, past its end") << 0xEF4015u << QStringLiteral("0x1F0000") << 128 * 1024
                                                << QStringLiteral("The image ends at 0x00210000, past the end of this board's 2MB flash");
    // 0x1F0000 + 0x10000 = 0x200000: an end equal to the flash size still fits.
    QTest::newRow("2 MB Winbond, to its last byte") << 0xEF4015u << QStringLiteral("0x1F0000") << 64 * 1024 << QString();
    QTest::newRow("1 MB GigaDevice, past its end") << 0xC84014u << QStringLiteral("0x20000") << 1024 * 1024
                                                   << QStringLiteral("The image ends at 0x00120000, past the end of this board's 1MB flash");
    QTest::newRow("16 MB ISSI, a 4 MB profile") << 0x9D6018u << QStringLiteral("0x20000") << 64 * 1024 << QString();
    // Capacity byte 0x01 gives no size to check against, so the image is not refused; it ends at
    // 0x400000.
    QTest::newRow("a capacity byte that tells no size") << 0x1F4701u << QStringLiteral("0x3F0000") << 64 * 1024 << QString();
}

void TestEngineFlashSize::imageAgainstTheBoardsFlash()
{
    QFETCH(std::uint32_t, flashId);
    QFETCH(QString, address);
    QFETCH(int, size);
    QFETCH(QString, error);
    esp32c3sim::FaultPlan plan;
    plan.flashId = flashId;
    SimChip chip(plan);
    // Taken before the run, so that a refused image can be shown to have changed nothing, neither
    // by an erase nor by a write.
    const QByteArray before = chip.flash();
    const QByteArray image = randomBytes(size, 31);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;

    const Ending result = runEngine(profileLine(chip.port(), path, address), captured);

    if (error.isEmpty()) {
        QCOMPARE(result.kind, Ending::Normal);
        QVERIFY(landedAt(chip.flash(), image, address.toUInt(nullptr, 16)));
        return;
    }
    QCOMPARE(result.kind, Ending::Fatal);
    // The row holds just the start of the message; wording after it may change without breaking
    // the test.
    QVERIFY2(result.message.startsWith(error), qPrintable(result.message));
    QVERIFY2(!captured.out().contains(QStringLiteral("Writing at")), qPrintable(captured.out()));
    QVERIFY(chip.flash() == before);
}

void TestEngineFlashSize::sizeFromTheId_data()
{
    QTest::addColumn<std::uint32_t>("greetedId"); // as 0x9F reads it: maker in the low byte
    QTest::addColumn<std::uint32_t>("size");      // 0: none
    // The capacity byte is a power of two: 0x16 is 22, and 1 << 22 is 4 MB.
    QTest::newRow("GD25Q32") << 0x1640C8u << 4u * 1024 * 1024;
    QTest::newRow("W25X16") << 0x1530EFu << 2u * 1024 * 1024;
    QTest::newRow("IS25LP128") << 0x18609Du << 16u * 1024 * 1024;
    QTest::newRow("512 KB") << 0x1340C8u << 512u * 1024;
    // Taken as an exponent, 0x01 would mean 2 bytes and 0xFF would not fit in 32 bits, so both
    // must come back as no size.
    QTest::newRow("capacity 0x01") << 0x0147A1u << 0u;
    QTest::newRow("capacity 0xFF") << 0xFF40C8u << 0u;
}

void TestEngineFlashSize::sizeFromTheId()
{
    QFETCH(std::uint32_t, greetedId);
    QFETCH(std::uint32_t, size);
    // No size comes back as an empty value, which value_or turns into the 0 of the table.
    QCOMPARE(engine::flashSizeFromId(greetedId).value_or(0), size);
}

void TestEngineFlashSize::refusalNamesTheStatusRegisters()
{
    // The low byte is the error code. The bytes above it are zero here, and the text names no
    // registers.
    QCOMPARE(engine::describeFlashError(0xCD),
        QStringLiteral("Flash is write-protected (its status register protect bits will not clear)"));
    // Read from the low byte up: code 0xD2, status register 1 = 0x42, status register 2 = 0x02.
    QCOMPARE(engine::describeFlashError(0x0242D2),
        QStringLiteral("The flash ignored a status register write (its write-enable latch stayed set); "
                       "status register 1 reads 0x42, status register 2 0x02"));
    // The word is 0x0C0040D3: code 0xD3, status register 1 = 0x40, and the suspend bits 0x0C in
    // the top byte. The zero byte between them is left out of the text.
    QCOMPARE(engine::describeFlashError(0x0C0000D3u | 0x4000),
        QStringLiteral("The flash stays suspended in an erase or program after resume; status register 1 reads 0x40, "
                       "suspend bits 0x0c"));
}

QTEST_MAIN(TestEngineFlashSize)
#include "tst_engine_flash_size.moc"
