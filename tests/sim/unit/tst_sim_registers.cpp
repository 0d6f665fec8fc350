// The register answers a host uses to identify the chip and its flash,
// decoded the way the host decodes them.

#include <QtTest>

#include "esp32c3sim/rom/register_map.h"

using namespace esp32c3sim;

namespace {

// Runs the SPI0 user-command RDID (0x9F) sequence a host uses for flash size
// detection and returns W0.
std::uint32_t readJedecId(RegisterMap& registers)
{
    // Both registers are changed below and put back at the end, as a host does to leave the
    // controller as it found it.
    const std::uint32_t savedUser = registers.read(RegisterMap::kSpiUser);
    const std::uint32_t savedUser2 = registers.read(RegisterMap::kSpiUser2);
    // Bit 31 enables the command phase and bit 28 the read phase.
    registers.write(RegisterMap::kSpiUser, (1u << 31) | (1u << 28), 0xFFFFFFFF);
    // Lengths are stored minus one: 23 asks for 24 bits, the three ID bytes.
    registers.write(RegisterMap::kSpiMisoDataLength, 23, 0xFFFFFFFF);
    // The top four bits hold the command length minus one, so 7 means the 8 bits of 0x9F.
    registers.write(RegisterMap::kSpiUser2, (7u << 28) | 0x9F, 0xFFFFFFFF);
    // Cleared so that an old value cannot pass for an ID.
    registers.write(RegisterMap::kSpiW0, 0, 0xFFFFFFFF);
    // Setting bit 18 starts the transfer, so it has to come after all the setup.
    registers.write(RegisterMap::kSpiCmd, 1u << 18, 0xFFFFFFFF);
    // Ten polls at most: a bit that never clears cannot hang the test, and
    // rdidReportsFourMegabytes checks the bit afterwards.
    for (int poll = 0; poll < 10 && (registers.read(RegisterMap::kSpiCmd) & (1u << 18)) != 0; ++poll) {
    }
    const std::uint32_t id = registers.read(RegisterMap::kSpiW0);
    registers.write(RegisterMap::kSpiUser, savedUser, 0xFFFFFFFF);
    registers.write(RegisterMap::kSpiUser2, savedUser2, 0xFFFFFFFF);
    return id;
}

} // namespace

// Queries the register map directly, with no loader or line in between. Tests that write registers
// build their own map, because written values stay in it and would affect later reads.
class RegisterMapTest : public QObject {
    Q_OBJECT

private slots:
    void chipDetectMagic();
    void efuseDecodesToC3RevisionAndMac();
    void rdidReportsFourMegabytes();
    void rdidHonoursMisoLength();
    void writesRespectMaskAndReadOnlyWords();
    void onlyMappedAddressesAnswer_data();
    void onlyMappedAddressesAnswer();
};

// The same address gives a different value for each chip, so the answer has to come from the
// identity passed in.
void RegisterMapTest::chipDetectMagic()
{
    QCOMPARE(RegisterMap(kEsp32c3).read(0x40001000), 0x1B31506Fu);
    QCOMPARE(RegisterMap(kEsp32s3).read(0x40001000), 9u);
}

void RegisterMapTest::efuseDecodesToC3RevisionAndMac()
{
    const RegisterMap registers(kEsp32c3);
    const std::uint32_t w0 = registers.read(0x60008844);
    const std::uint32_t w1 = registers.read(0x60008848);
    // The first two MAC bytes are the low half of the second word, the other four are the first
    // word from its top byte down: 0x180c3a5e gives 18:0c:3a:5e.
    const QString mac = QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", (w1 >> 8) & 0xFF, w1 & 0xFF,
                                          (w0 >> 24) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 8) & 0xFF, w0 & 0xFF);
    QCOMPARE(mac, QStringLiteral("34:85:18:0c:3a:5e"));

    const std::uint32_t packageWord = registers.read(0x60008850);
    const std::uint32_t revisionWord = registers.read(0x60008858);
    QCOMPARE((packageWord >> 21) & 7, 0u); // QFN32
    QCOMPARE((revisionWord >> 24) & 3, 0u);  // major
    // The minor revision is split over two words: its top bit is bit 23 of one, its low three are
    // bits 18 to 20 of the other. Here (0 << 3) | 4 = 4.
    QCOMPARE((((revisionWord >> 23) & 1) << 3) | ((packageWord >> 18) & 7), 4u); // minor
    QCOMPARE((packageWord >> 27) & 7, 0u); // no embedded flash
}

void RegisterMapTest::rdidReportsFourMegabytes()
{
    RegisterMap registers(kEsp32c3);
    // A recognisable value, so the last check can tell a restored register from a cleared one.
    registers.write(RegisterMap::kSpiUser, 0x12345, 0xFFFFFFFF);
    const std::uint32_t id = readJedecId(registers);
    // The capacity byte is a power of two: 0x16 is 22, and 2^22 bytes are 4 MiB.
    QCOMPARE((id >> 16) & 0xFF, 0x16u);
    QCOMPARE(id & 0xFF, 0xC8u);
    QCOMPARE(registers.read(RegisterMap::kSpiCmd) & (1u << 18), 0u);
    QCOMPARE(registers.read(RegisterMap::kSpiUser), 0x12345u);
}

void RegisterMapTest::rdidHonoursMisoLength()
{
    RegisterMap registers(kEsp32c3);
    registers.write(RegisterMap::kSpiUser, (1u << 31) | (1u << 28), 0xFFFFFFFF);
    // 7 means 8 bits, so only the first ID byte may arrive and the rest of W0 must be zero.
    registers.write(RegisterMap::kSpiMisoDataLength, 7, 0xFFFFFFFF);
    registers.write(RegisterMap::kSpiUser2, (7u << 28) | 0x9F, 0xFFFFFFFF);
    registers.write(RegisterMap::kSpiCmd, 1u << 18, 0xFFFFFFFF);
    QCOMPARE(registers.read(RegisterMap::kSpiW0), 0xC8u);

    // Another command reads zeros.
    registers.write(RegisterMap::kSpiW0, 0xFFFFFFFF, 0xFFFFFFFF);
    // Only the command byte differs from the RDID above. W0 was filled with ones first, so a zero
    // result shows that the transfer replaced the whole word.
    registers.write(RegisterMap::kSpiUser2, (7u << 28) | 0x05, 0xFFFFFFFF);
    registers.write(RegisterMap::kSpiCmd, 1u << 18, 0xFFFFFFFF);
    QCOMPARE(registers.read(RegisterMap::kSpiW0), 0u);
}

void RegisterMapTest::writesRespectMaskAndReadOnlyWords()
{
    RegisterMap registers(kEsp32c3);
    QCOMPARE(registers.read(0x600080A8), 0u);
    registers.write(0x600080A8, 0xAABBCCDD, 0xFFFFFFFF);
    registers.write(0x600080A8, 0x11111111, 0x0000FF00);
    // Only bits set in the mask change: byte 0xCC becomes 0x11 and the other three stay.
    QCOMPARE(registers.read(0x600080A8), 0xAABB11DDu);

    // Writes to the magic word and to an eFuse word are accepted but have no effect.
    registers.write(0x40001000, 0, 0xFFFFFFFF);
    registers.write(0x60008844, 0, 0xFFFFFFFF);
    QCOMPARE(registers.read(0x40001000), 0x1B31506Fu);
    QCOMPARE(registers.read(0x60008844), 0x180c3a5eu);
}

// Everything a host reads to identify the chip must stay readable; a read
// where nothing is mapped crashes the ROM (see RomLoader).
void RegisterMapTest::onlyMappedAddressesAnswer_data()
{
    QTest::addColumn<std::uint32_t>("address");
    QTest::addColumn<bool>("mapped");
    // The u suffix is needed: Qt Test requires row values of exactly the column's type, here
    // std::uint32_t.
    QTest::newRow("chip-detect magic") << 0x40001000u << true;
    QTest::newRow("eFuse MAC word 0") << 0x60008844u << true;
    QTest::newRow("eFuse block 1, last word") << 0x6000885Cu << true;
    QTest::newRow("SPI W0") << RegisterMap::kSpiW0 << true;
    QTest::newRow("ROM byte in data RAM") << 0x3FCDF07Cu << true;
    QTest::newRow("RTC watchdog") << 0x600080A8u << true;
    QTest::newRow("address 0") << 0x0u << false;
    QTest::newRow("past the peripherals") << 0x600FF000u << false;
    QTest::newRow("just past the instruction ROM") << 0x40060000u << false;
    QTest::newRow("flash cache window") << 0x42000000u << false;
}

void RegisterMapTest::onlyMappedAddressesAnswer()
{
    QFETCH(std::uint32_t, address);
    QFETCH(bool, mapped);
    // Asked of the class without an instance, so the mapping does not depend on the chip identity.
    QCOMPARE(RegisterMap::isMapped(address), mapped);
}

QTEST_GUILESS_MAIN(RegisterMapTest)
#include "tst_sim_registers.moc"
