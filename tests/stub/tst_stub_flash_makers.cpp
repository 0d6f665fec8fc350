// The stub's own flash code (flash state, maker table, SPI1 commands), built
// for the host, against the flash chip model of every maker it may meet on
// a board: one table of makers and situations a reset can leave. Every row
// lands a page byte-exact or ends in the error that names the cause; none
// sends a command the maker's parts read as something else (0x35 to
// Macronix or ISSI), leaves quad enable changed, or sends an unknown maker
// more than the commands every JEDEC part takes.

#include <QtTest>

#include "esp32c3sim/flash/flash_chip_model.h"
#include "spi1_model.h"

extern "C" {
#include "flash_state.h"
#include "protocol.h"
#include "spi_flash.h"
}

#include <algorithm>
#include <set>

using esp32c3sim::FlashChipModel;
using esp32c3sim::FlashMakerModel;

Q_DECLARE_METATYPE(esp32c3sim::FlashMakerModel)

namespace {

enum class Situation {
    Clean,             // as a new board leaves it
    Protected,         // block protection (and CMP) set, as an application may leave it
    ProtectionLocked,  // protection set and status writes refused (SRP lock-down)
    BusyAtStart,       // an erase an aborted run started is still going
    SuspendedResumes,  // an erase suspended by a reset; resume finishes it
    SuspendedStays,    // a suspend that resume does not end
};

constexpr std::uint32_t kFlashSize = 0x20000;
constexpr std::uint32_t kPage = 0x1100;

bool knownMaker(const FlashMakerModel& maker)
{
    return maker.jedecId >> 16 != 0x20 || ((maker.jedecId >> 8) & 0xFF) == 0x40;
}

std::uint16_t quadEnable(const FlashMakerModel& maker)
{
    return maker.statusRegisters == 2 ? 0x0200 : 0x0040;
}

// Protection a reset may leave on: BP0 in register 1, and CMP in register 2 where there is one.
std::uint16_t protection(const FlashMakerModel& maker)
{
    return maker.statusRegisters == 2 ? 0x4004 : 0x0004;
}

// What the stub should answer at start, and after erasing and programming.
struct Expected {
    std::uint8_t atStart;
    std::uint8_t afterWrite;
};

Expected expected(const FlashMakerModel& maker, Situation situation)
{
    const bool known = knownMaker(maker);
    switch (situation) {
    case Situation::Clean:
    case Situation::BusyAtStart:
    case Situation::SuspendedResumes:
        return {ERR_NONE, ERR_NONE};
    case Situation::Protected:
        // An unknown maker's registers are never written: the erase is ignored and named.
        return known ? Expected{ERR_NONE, ERR_NONE} : Expected{ERR_NONE, ERR_ERASE_IGNORED};
    case Situation::ProtectionLocked:
        return known ? Expected{ERR_STATUS_WRITE_IGNORED, ERR_ERASE_IGNORED} : Expected{ERR_NONE, ERR_ERASE_IGNORED};
    case Situation::SuspendedStays:
        return known && maker.suspendCommand ? Expected{ERR_FLASH_SUSPENDED, ERR_ERASE_IGNORED}
                                             : Expected{ERR_NONE, ERR_ERASE_IGNORED};
    }
    return {};
}

std::uint8_t codeOf(int result)
{
    if (result == 0)
        return ERR_NONE;
    if (result != FLASH_IGNORED)
        return ERR_FLASH_FAILED;
    switch (spi_flash_ignored_operation()) {
    case FLASH_OP_ERASE: return ERR_ERASE_IGNORED;
    case FLASH_OP_PROGRAM: return ERR_PROGRAM_IGNORED;
    case FLASH_OP_STATUS_WRITE: return ERR_STATUS_WRITE_IGNORED;
    default: return ERR_FLASH_FAILED;
    }
}

// The ID as 0x9F reads it into the stub: manufacturer first, in the low byte.
std::uint32_t wireId(std::uint32_t jedecId)
{
    return (jedecId >> 16) | (jedecId & 0xFF00) | (jedecId & 0xFF) << 16;
}

} // namespace

class StubFlashMakersTest : public QObject {
    Q_OBJECT

private slots:
    void makerTable_data();
    void makerTable();
    void qpiModelMisreadsUntilPowerCycle();
};

void StubFlashMakersTest::makerTable_data()
{
    QTest::addColumn<FlashMakerModel>("maker");
    QTest::addColumn<int>("situation");
    const std::pair<Situation, const char*> situations[] = {
        {Situation::Clean, "clean"},
        {Situation::Protected, "protected"},
        {Situation::ProtectionLocked, "protection locked"},
        {Situation::BusyAtStart, "busy at start"},
        {Situation::SuspendedResumes, "suspended, resumes"},
        {Situation::SuspendedStays, "suspended, stays"},
    };
    for (const FlashMakerModel& maker : esp32c3sim::flashMakerModels()) {
        for (const auto& [situation, name] : situations)
            QTest::addRow("%s, %s", maker.name.c_str(), name) << maker << static_cast<int>(situation);
    }
}

void StubFlashMakersTest::makerTable()
{
    QFETCH(FlashMakerModel, maker);
    QFETCH(int, situation);
    const auto what = static_cast<Situation>(situation);
    FlashChipModel chip(maker, kFlashSize);
    std::uint16_t status = quadEnable(maker);
    if (what == Situation::Protected || what == Situation::ProtectionLocked)
        status |= protection(maker);
    chip.setStatus(status);
    // The sector holds an earlier firmware: an ignored erase shows.
    chip.load(kPage & ~0xFFFu, std::vector<std::uint8_t>(0x1000, 0x00));
    chip.setStatusLocked(what == Situation::ProtectionLocked);
    if (what == Situation::BusyAtStart)
        chip.setBusyPolls(50);
    if (what == Situation::SuspendedResumes || what == Situation::SuspendedStays)
        chip.setSuspended(true, what == Situation::SuspendedResumes);
    stubtest::Spi1Model spi(chip);

    flash_state state{};
    flash_state_prepare(&state);
    const Expected expect = expected(maker, what);
    QCOMPARE(state.jedec_id, wireId(maker.jedecId));
    QCOMPARE(state.error, expect.atStart);

    std::uint8_t page[64];
    for (std::size_t i = 0; i < sizeof page; ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + 1);
    int result = spi_flash_erase_sector(kPage & ~0xFFFu);
    if (result == 0)
        result = spi_flash_program(kPage, page, sizeof page);
    if (result == 0)
        result = spi_flash_wait_idle();
    QCOMPARE(codeOf(result), expect.afterWrite);
    if (expect.afterWrite == ERR_NONE)
        QVERIFY(std::equal(page, page + sizeof page, chip.memory().begin() + kPage));

    QCOMPARE(chip.misread(), 0);
    QVERIFY(!chip.inQpi());
    QCOMPARE(spi.multiLineTransactions(), 0);
    QCOMPARE(chip.status() & quadEnable(maker), quadEnable(maker));
    if (expect.atStart == ERR_NONE && expect.afterWrite == ERR_NONE)
        QCOMPARE(chip.status() & protection(maker), 0);
    const std::vector<std::uint8_t>& sent = chip.commands();
    if (maker.qpiOn0x35)
        QVERIFY(std::find(sent.begin(), sent.end(), 0x35) == sent.end());
    if (!maker.takes0x31)
        QVERIFY(std::find(sent.begin(), sent.end(), 0x31) == sent.end());
    if (!knownMaker(maker)) {
        const std::set<std::uint8_t> universal{0x05, 0x06, 0x04, 0x9F, 0x7A, 0x20, 0xD8, 0x02, 0x03};
        for (const std::uint8_t opcode : sent)
            QVERIFY2(universal.count(opcode), qPrintable(QString::number(opcode, 16)));
    }
}

// The harm the table guards against, shown on the model itself: after 0x35
// a Macronix part misreads everything until its power is cut.
void StubFlashMakersTest::qpiModelMisreadsUntilPowerCycle()
{
    FlashChipModel chip(*esp32c3sim::flashMakerModel(0xC22016), kFlashSize);
    chip.transfer(0x35, std::nullopt, {}, 1);
    QVERIFY(chip.inQpi());
    QCOMPARE(chip.transfer(0x9F, std::nullopt, {}, 3), std::vector<std::uint8_t>(3, 0xFF));
    QCOMPARE(chip.misread(), 1);
    chip.powerCycle();
    QCOMPARE(chip.transfer(0x9F, std::nullopt, {}, 3), (std::vector<std::uint8_t>{0xC2, 0x20, 0x16}));

    // GigaDevice GD25Q32: a two-byte 0x01 leaves register 2 (CMP) as it was; 0x31 writes it.
    FlashChipModel gd(*esp32c3sim::flashMakerModel(0xC84016), kFlashSize);
    gd.setStatus(0x4000);
    const std::uint8_t zeros[2] = {0, 0};
    gd.transfer(0x06, std::nullopt, {}, 0);
    gd.transfer(0x01, std::nullopt, zeros, 0);
    while (gd.transfer(0x05, std::nullopt, {}, 1)[0] & 1) {}
    QCOMPARE(gd.status(), 0x4000);
    gd.transfer(0x06, std::nullopt, {}, 0);
    gd.transfer(0x31, std::nullopt, std::span(zeros, 1), 0);
    while (gd.transfer(0x05, std::nullopt, {}, 1)[0] & 1) {}
    QCOMPARE(gd.status(), 0);
}

QTEST_APPLESS_MAIN(StubFlashMakersTest)
#include "tst_stub_flash_makers.moc"
