// Our RAM flasher on the emulated chip's real ROM: it uploads through the
// ROM, greets, and answers each of its commands, and their refusals, as
// stub/PROTOCOL.md says.

#include <QtTest>

#include "emulator_test_main.h"
#include "stub_on_emulator.h"

using namespace std::chrono_literals;
using simclient::Bytes;
using simclient::words;
namespace stubop = simclient::stubop;

namespace {

constexpr std::uint8_t kOk = 0x00;

struct CommandCase {
    const char* name;
    std::uint8_t opcode;
    Bytes data;
    std::uint8_t error; // kOk for success
};

Bytes syncBody()
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return body;
}

// A request with its CRC computed, then one bit of the packet flipped on the
// way: `bit` counts from the opcode's lowest bit (byte 1 of the packet).
Bytes requestWithFlippedBit(std::uint8_t opcode, const Bytes& data, std::size_t bit)
{
    Bytes packet{0x00, opcode, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    const std::uint32_t crc = simclient::stubRequestCrc(opcode, data);
    for (int shift = 0; shift < 32; shift += 8)
        packet.push_back(static_cast<std::uint8_t>(crc >> shift));
    packet.insert(packet.end(), data.begin(), data.end());
    // Bytes 1..3 are opcode and length; the payload follows the checksum field.
    const std::size_t byte = bit / 8 < 3 ? 1 + bit / 8 : 8 + (bit / 8 - 3);
    packet[byte] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    Bytes wire{0xC0};
    for (const auto value : packet) {
        if (value == 0xC0 || value == 0xDB) {
            wire.push_back(0xDB);
            wire.push_back(value == 0xC0 ? 0xDC : 0xDD);
        } else {
            wire.push_back(value);
        }
    }
    wire.push_back(0xC0);
    return wire;
}

struct FlippedRequest {
    const char* name;
    std::uint8_t opcode;
    Bytes data;
    std::size_t bit; // see requestWithFlippedBit
    std::uint8_t error; // the refusal: a length that no longer adds up is C0, anything else CB
};

} // namespace

class StubCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { script_ = *emulator::findScript(); }
    void greetsAndAnswersItsCommands();
    void oversizedFrameIsDroppedUnanswered();
    void mismatchedLengthFieldIsRefused();
    void requestWithFlippedBitIsNeverActedOn();
    void endWithRebootHandsTheChipBackToTheRom();

private:
    QString script_;
};

void StubCommandsTest::greetsAndAnswersItsCommands()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    QCOMPARE(started.greeting.version, 2u);
    QCOMPARE(started.greeting.maxBlock, 0x8000u);
    QCOMPARE(started.greeting.link, 0u); // UART0: the emulator has no USB
    // The emulator's 4 MB flash is a GigaDevice GD25Q32: C8 40 16.
    QCOMPARE(started.greeting.flashId, 0x1640C8u);
    QCOMPARE(started.greeting.flashError, 0u);
    auto& line = *started.line;
    simclient::StubClient stub(line);

    const CommandCase cases[] = {
        {"SYNC", stubop::kSync, syncBody(), kOk},
        {"READ_REG of a peripheral", stubop::kReadReg, words({0x60000014}), kOk},
        {"READ_REG of ROM", stubop::kReadReg, words({0x40000010}), kOk},
        {"READ_REG of data RAM", stubop::kReadReg, words({0x3FC84000}), kOk},
        {"READ_REG unaligned", stubop::kReadReg, words({0x40000011}), 0xC0},
        {"READ_REG outside the windows", stubop::kReadReg, words({0x50000000}), 0xC0},
        {"READ_REG of address 0", stubop::kReadReg, words({0}), 0xC0},
        {"READ_REG of UART0's FIFO, which a read drains", stubop::kReadReg, words({0x60000000}), 0xC0},
        {"READ_REG of the USB endpoint's FIFO", stubop::kReadReg, words({0x60043000}), 0xC0},
        {"READ_REG without an address", stubop::kReadReg, {}, 0xC0},
        {"SPI_ATTACH, stub form", stubop::kSpiAttach, words({0}), kOk},
        {"SPI_ATTACH, ROM form", stubop::kSpiAttach, words({0, 0}), kOk},
        {"SPI_ATTACH, short", stubop::kSpiAttach, {0, 0}, 0xC0},
        {"SPI_SET_PARAMS 4 MB", stubop::kSpiSetParams, words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF}), kOk},
        {"SPI_SET_PARAMS size 0", stubop::kSpiSetParams, words({0, 0, 0x10000, 0x1000, 0x100, 0xFFFF}), 0xCA},
        {"SPI_SET_PARAMS short", stubop::kSpiSetParams, words({0, 0x400000}), 0xC0},
        {"MD5 past the flash", stubop::kFlashMd5, words({0x3FF000, 0x2000, 0, 0}), 0xCA},
        {"MD5 short", stubop::kFlashMd5, words({0, 0x1000}), 0xC0},
        {"DATA with no write open", stubop::kDeflData, simclient::dataBlock(0, Bytes(16, 1)), 0xC6},
        {"END with no write open", stubop::kDeflEnd, words({1}), 0xC6},
        {"BEGIN block size above max", stubop::kDeflBegin, words({0x1000, 1, 0x8001, 0, 0}), 0xC2},
        {"BEGIN block size 0", stubop::kDeflBegin, words({0x1000, 1, 0, 0, 0}), 0xC2},
        {"BEGIN unaligned offset", stubop::kDeflBegin, words({0x1000, 1, 0x8000, 0x1001, 0}), 0xCA},
        {"BEGIN past the flash", stubop::kDeflBegin, words({0x2000, 1, 0x8000, 0x3FF000, 0}), 0xCA},
        {"BEGIN encrypted", stubop::kDeflBegin, words({0x1000, 1, 0x8000, 0, 1}), 0xC4},
        {"BEGIN short", stubop::kDeflBegin, words({0x1000, 1, 0x8000}), 0xC0},
        {"CHANGE_BAUDRATE to 0", stubop::kChangeBaud, words({0, 115200}), 0xC0},
        {"MEM_BEGIN, a ROM command", 0x05, words({0x100, 1, 0x100, 0x3FCA0000}), 0xC3},
        {"an unknown opcode", 0x55, {}, 0xC3},
    };
    for (const auto& command : cases) {
        const auto reply = stub.command(command.opcode, command.data, 3s);
        QVERIFY2(reply, command.name);
        QVERIFY2(reply->wellFormed(), command.name);
        QCOMPARE(reply->opcode, command.opcode);
        QCOMPARE(int(reply->status()), command.error == kOk ? 0 : 1);
        QVERIFY2(reply->error() == command.error, (std::string(command.name) + ": error " + std::to_string(reply->error())).c_str());
        // The two last status bytes check the reply.
        QVERIFY2(reply->stubCheckHolds(), command.name);
    }

    // A request whose CRC does not match is refused, whatever it was.
    const auto unchecked = line.command(stubop::kReadReg, words({0x40000010}), 0, 3s);
    QVERIFY(unchecked);
    QCOMPARE(int(unchecked->status()), 1);
    QCOMPARE(int(unchecked->error()), 0xCB);
    QVERIFY(unchecked->stubCheckHolds());
    // One SYNC reply, value 0 (the ROM sends eight with 0x20120707).
    const auto synced = stub.sync();
    QVERIFY(synced);
    QCOMPARE(synced->value, 0u);
    QVERIFY(!line.readFrame(300ms));

    const auto chipId = stub.readRegister(0x40000010);
    QVERIFY(chipId);
    QCOMPARE(chipId->value, started.romChipId);

    QCOMPARE(QByteArray::fromStdString(stub.md5(0, 0x1000).value_or("")),
             stubtest::md5Hex(QByteArray(0x1000, '\xFF')));
    // Not word-aligned at either end: the region is hashed exactly.
    QCOMPARE(QByteArray::fromStdString(stub.md5(0x1003, 5).value_or("")), stubtest::md5Hex(QByteArray(5, '\xFF')));
    QCOMPARE(QByteArray::fromStdString(stub.md5(0x2000, 0).value_or("")), stubtest::md5Hex(QByteArray()));
}

void StubCommandsTest::oversizedFrameIsDroppedUnanswered()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    simclient::StubClient stub(line);
    const Bytes payload(0x8000, 0x11);
    QVERIFY(stub.begin(0x10000, 2, 0x8000, 0x10000));
    // One byte more than the largest request.
    Bytes tooLong = simclient::dataBlock(0, payload);
    tooLong.push_back(0);
    QVERIFY(line.sendCommand(stubop::kDeflData, tooLong, simclient::blockChecksum(payload)));
    QVERIFY(!line.readFrame(2s));
    const auto synced = stub.sync();
    QVERIFY(synced);
    QCOMPARE(int(synced->status()), 0);
    // The largest request itself is taken (and checked).
    const auto largest = stub.data(0, payload);
    QVERIFY(largest);
    QCOMPARE(largest->opcode, stubop::kDeflData);
}

void StubCommandsTest::mismatchedLengthFieldIsRefused()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    // A READ_REG whose header says 8 data bytes but carries 4.
    const Bytes packet{0x00, stubop::kReadReg, 8, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x40};
    Bytes wire{0xC0};
    wire.insert(wire.end(), packet.begin(), packet.end());
    wire.push_back(0xC0);
    QVERIFY(line.writeRaw(wire));
    const auto reply = line.readFrame(3s);
    QVERIFY(reply);
    QCOMPARE(reply->opcode, stubop::kReadReg);
    QCOMPARE(int(reply->status()), 1);
    QCOMPARE(int(reply->error()), 0xC0);
}

// Each field of BEGIN, DATA's header and END with one bit flipped on the line
// and the CRC as the host computed it: refused, and nothing done. Checked by
// what the stub does next: no write opened, the expected block unchanged,
// the chip still in the stub, the flash as it was.
void StubCommandsTest::requestWithFlippedBitIsNeverActedOn()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    simclient::StubClient stub(line);
    const QByteArray flashBefore = session.chip->flashFile();

    const Bytes begin = words({0x1000, 1, 0x8000, 0x20000, 0});
    const FlippedRequest beginFlips[] = {
        {"BEGIN's opcode", stubop::kDeflBegin, begin, 0, 0xCB},
        {"BEGIN's length", stubop::kDeflBegin, begin, 8 + 2, 0xC0},
        {"BEGIN's size", stubop::kDeflBegin, begin, 24 + 13, 0xCB},
        {"BEGIN's block count", stubop::kDeflBegin, begin, 24 + 32, 0xCB},
        {"BEGIN's block size", stubop::kDeflBegin, begin, 24 + 64 + 3, 0xCB},
        {"BEGIN's offset (0x20000 as 0x00000)", stubop::kDeflBegin, begin, 24 + 96 + 17, 0xCB},
        {"BEGIN's encryption flag", stubop::kDeflBegin, begin, 24 + 128, 0xCB},
    };
    const auto refusedUnacted = [&](const FlippedRequest& flipped) {
        QVERIFY(line.writeRaw(requestWithFlippedBit(flipped.opcode, flipped.data, flipped.bit)));
        const auto reply = line.readFrame(3s);
        QVERIFY2(reply, flipped.name);
        QVERIFY2(reply->stubCheckHolds(), flipped.name);
        QCOMPARE(int(reply->status()), 1);
        QCOMPARE(int(reply->error()), int(flipped.error));
    };
    for (const auto& flipped : beginFlips) {
        refusedUnacted(flipped);
        if (QTest::currentTestFailed())
            return;
        // No write was opened by it.
        const auto probe = stub.data(0, Bytes(16, 1));
        QVERIFY2(probe && probe->error() == 0xC6, flipped.name);
    }

    const Bytes image = stubtest::randomBytes(0x1000, 5);
    const Bytes compressed = simclient::zlibCompress(image);
    QCOMPARE(int(stub.begin(0x1000, 1, 0x8000, 0x20000).value_or(simclient::Reply{}).status()), 0);
    const Bytes block = simclient::dataBlock(0, compressed);
    const FlippedRequest dataFlips[] = {
        {"DATA's opcode", stubop::kDeflData, block, 1, 0xCB},
        {"DATA's length field", stubop::kDeflData, block, 8 + 15, 0xC0},
        {"DATA's block length word", stubop::kDeflData, block, 24 + 4, 0xCB},
        {"DATA's sequence number (0 as 1)", stubop::kDeflData, block, 24 + 32, 0xCB},
        {"DATA's payload", stubop::kDeflData, block, 24 + 128 + 100, 0xCB},
    };
    for (const auto& flipped : dataFlips) {
        refusedUnacted(flipped);
        if (QTest::currentTestFailed())
            return;
    }
    // Block 0 is still the one expected, and END with a flipped flag
    // (1, stay, as 0, reboot) neither ends the write nor resets the chip.
    QCOMPARE(int(stub.data(0, compressed).value_or(simclient::Reply{}).status()), 0);
    refusedUnacted({"END's flag (stay as reboot)", stubop::kDeflEnd, words({1}), 24, 0xCB});
    if (QTest::currentTestFailed())
        return;
    const auto ended = stub.end(false);
    QVERIFY(ended);
    QCOMPARE(int(ended->status()), 0);
    QCOMPARE(ended->value, 0x1000u);

    QByteArray expected = flashBefore;
    expected.replace(0x20000, 0x1000, stubtest::asQBytes(image));
    QCOMPARE(stubtest::md5Hex(session.chip->flashFile()), stubtest::md5Hex(expected));
}

void StubCommandsTest::endWithRebootHandsTheChipBackToTheRom()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    simclient::StubClient stub(line);
    const Bytes image = stubtest::randomBytes(5000, 7);
    const Bytes compressed = simclient::zlibCompress(image);
    QCOMPARE(int(stub.begin(5000, 1, 0x8000, 0x20000).value_or(simclient::Reply{}).status()), 0);
    QCOMPARE(int(stub.data(0, compressed).value_or(simclient::Reply{}).status()), 0);
    const auto ended = stub.end(true);
    QVERIFY(ended);
    QCOMPARE(int(ended->status()), 0);
    QCOMPARE(ended->value, 5000u);
    // A software reset; the emulator is strapped for download, so the ROM
    // starts over and waits.
    const std::string banner = line.readUntil("download", 10s);
    QVERIFY2(banner.find("rst:0x3 (RTC_SW_SYS_RST)") != std::string::npos, banner.c_str());
    QVERIFY(line.sync());
    const QByteArray flash = session.chip->flashFile();
    QCOMPARE(flash.mid(0x20000, 5000), stubtest::asQBytes(image));
}

EMULATOR_TEST_MAIN(StubCommandsTest)
#include "tst_stub_commands.moc"
