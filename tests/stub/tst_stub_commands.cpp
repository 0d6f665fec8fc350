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

// One row of the command table: the request to send and the error byte its reply must carry. The
// name goes into the failure message.
struct CommandCase {
    const char* name;
    std::uint8_t opcode;
    Bytes data;
    std::uint8_t error; // kOk for success
};

// The SYNC payload is 36 bytes: four fixed ones, then 32 times 0x55.
Bytes syncBody()
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return body;
}

} // namespace

// Each test starts its own emulator and uploads the stub again, so flash contents, an open write
// or a reset in one test cannot reach the next. Only the script path, found once before the first
// test, is shared.
class StubCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { script_ = *emulator::findScript(); }
    void greetsAndAnswersItsCommands();
    void oversizedFrameIsDroppedUnanswered();
    void mismatchedLengthFieldIsRefused();
    void endWithRebootHandsTheChipBackToTheRom();

private:
    QString script_;
};

// Checks the greeting, then runs everything else on one session. The order matters: no row of the
// table opens a write or changes the flash, so DATA and END are refused for want of a BEGIN, and
// the MD5 checks at the end can expect erased flash.
void StubCommandsTest::greetsAndAnswersItsCommands()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    // Must come before the line is used, because the pointer is null when the ROM did not answer
    // SYNC.
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    QCOMPARE(started.greeting.version, 2u);
    QCOMPARE(started.greeting.maxBlock, 0x8000u);
    // The link the flasher found in the ROM's record: UART0 0, USB-Serial/JTAG 3.
    const std::uint32_t link = emulator::linkUnderTest() == emulator::Link::UsbSerialJtag ? 3u : 0u;
    QCOMPARE(started.greeting.link, link);
    // The emulator's 4 MB flash is a GigaDevice GD25Q32: C8 40 16.
    QCOMPARE(started.greeting.flashId, 0x1640C8u);
    QCOMPARE(started.greeting.flashError, 0u);
    auto& line = *started.line;
    simclient::StubClient stub(line);

    // BEGIN takes the size, block count, block size, offset and encryption flag, and each refused
    // row breaks one of them. The range rows cross the end of the 4 MB flash at 0x400000: 0x3FF000
    // + 0x2000 is 0x401000.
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
        // The first status byte only tells success from failure; the second carries the code.
        QCOMPARE(int(reply->status()), command.error == kOk ? 0 : 1);
        // The message names the row and gives the received error in decimal, so 0xC0 shows as 192.
        QVERIFY2(reply->error() == command.error, (std::string(command.name) + ": error " + std::to_string(reply->error())).c_str());
        // The two last status bytes check the reply.
        QVERIFY2(reply->stubCheckHolds(), command.name);
    }

    // A request whose CRC does not match is refused, whatever it was.
    const auto unchecked = line.command(stubop::kReadReg, words({0x40000010}), 0, 3s);
    // The same READ_REG succeeds in the table; here it goes straight over the line with a checksum
    // of 0, so only the checksum can cause the refusal.
    QVERIFY(unchecked);
    QCOMPARE(int(unchecked->status()), 1);
    QCOMPARE(int(unchecked->error()), 0xCB);
    QVERIFY(unchecked->stubCheckHolds());
    // One SYNC reply, value 0 (the ROM sends eight with 0x20120707).
    const auto synced = stub.sync();
    QVERIFY(synced);
    QCOMPARE(synced->value, 0u);
    // Silence for 300 ms shows that no second SYNC reply follows.
    QVERIFY(!line.readFrame(300ms));

    const auto chipId = stub.readRegister(0x40000010);
    QVERIFY(chipId);
    // The ROM read this word before the upload, and the stub must read the same value.
    QCOMPARE(chipId->value, started.romChipId);

    // A missing answer becomes an empty string, which cannot equal a 32-digit digest, so it fails
    // the comparison.
    QCOMPARE(QByteArray::fromStdString(stub.md5(0, 0x1000).value_or("")),
             stubtest::md5Hex(QByteArray(0x1000, '\xFF')));
    // Not word-aligned at either end: the region is hashed exactly.
    QCOMPARE(QByteArray::fromStdString(stub.md5(0x1003, 5).value_or("")), stubtest::md5Hex(QByteArray(5, '\xFF')));
    // A zero length is answered with the MD5 of no bytes, not refused.
    QCOMPARE(QByteArray::fromStdString(stub.md5(0x2000, 0).value_or("")), stubtest::md5Hex(QByteArray()));
}

// Sends a block one byte over the limit and expects silence, then shows that the stub still
// answers and takes a block of exactly the limit.
void StubCommandsTest::oversizedFrameIsDroppedUnanswered()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    simclient::StubClient stub(line);
    const Bytes payload(0x8000, 0x11);
    // Opens a write of 0x10000 bytes as two blocks of 0x8000, so that the DATA frames below do not
    // meet a stub with no write open.
    QVERIFY(stub.begin(0x10000, 2, 0x8000, 0x10000));
    // One byte more than the largest request.
    Bytes tooLong = simclient::dataBlock(0, payload);
    tooLong.push_back(0);
    QVERIFY(line.sendCommand(stubop::kDeflData, tooLong, simclient::blockChecksum(payload)));
    // The two seconds without a reply also ensure that the next frame read belongs to the SYNC.
    QVERIFY(!line.readFrame(2s));
    const auto synced = stub.sync();
    QVERIFY(synced);
    QCOMPARE(int(synced->status()), 0);
    // The largest request itself is taken (and checked).
    const auto largest = stub.data(0, payload);
    QVERIFY(largest);
    // Only the opcode is compared: 0x8000 bytes of 0x11 are not a zlib stream, so success is not
    // required.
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
    // Framed by hand, because the header has to contradict the data. C0 marks both ends, and the
    // packet holds no byte that needs escaping.
    Bytes wire{0xC0};
    wire.insert(wire.end(), packet.begin(), packet.end());
    wire.push_back(0xC0);
    QVERIFY(line.writeRaw(wire));
    const auto reply = line.readFrame(3s);
    QVERIFY(reply);
    QCOMPARE(reply->opcode, stubop::kReadReg);
    QCOMPARE(int(reply->status()), 1);
    // The checksum field is 0 as well, which alone gives 0xCB for this same address in the command
    // test. Getting 0xC0 shows that the length is judged first.
    QCOMPARE(int(reply->error()), 0xC0);
}

// Writes a small image, ends with a reboot, and checks both that the ROM is back on the line and
// that the image is in the emulator's flash file.
void StubCommandsTest::endWithRebootHandsTheChipBackToTheRom()
{
    const auto session = stubtest::startOnFreshEmulator(script_);
    const auto& started = session.started;
    QVERIFY2(started.failure.empty(), started.failure.c_str());
    auto& line = *started.line;
    simclient::StubClient stub(line);
    // The fixed seed makes each run write the same bytes. Random data hardly compresses, but about
    // 5000 bytes still fit in the single 0x8000 block announced below.
    const Bytes image = stubtest::randomBytes(5000, 7);
    const Bytes compressed = simclient::zlibCompress(image);
    QCOMPARE(int(stub.begin(5000, 1, 0x8000, 0x20000).value_or(simclient::Reply{}).status()), 0);
    QCOMPARE(int(stub.data(0, compressed).value_or(simclient::Reply{}).status()), 0);
    // The reply has to arrive before the reset takes the stub away.
    const auto ended = stub.end(true);
    QVERIFY(ended);
    QCOMPARE(int(ended->status()), 0);
    // The value counts the image's bytes after decompression, not the compressed bytes sent.
    QCOMPARE(ended->value, 5000u);
    // A software reset; the emulator is strapped for download, so the ROM
    // starts over and waits.
    const std::string banner = line.readUntil("download", 10s);
    // The reset cause in the banner proves a software reset, not just any restart.
    QVERIFY2(banner.find("rst:0x3 (RTC_SW_SYS_RST)") != std::string::npos, banner.c_str());
    // The stub is gone from the line by now, so this SYNC is answered by the ROM.
    QVERIFY(line.sync());
    const QByteArray flash = session.chip->flashFile();
    // The offset is the one given to BEGIN, and the whole image must match, byte for byte.
    QCOMPARE(flash.mid(0x20000, 5000), stubtest::asQBytes(image));
}

EMULATOR_TEST_MAIN(StubCommandsTest)
#include "tst_stub_commands.moc"
