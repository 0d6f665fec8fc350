// What a host sees over the line when it meets the ROM's own rules: block
// size limit, used-up sequence numbers, stale reply fields, extra empty
// frames, the ENDs, refused BEGINs, crashes and leniencies. Each row is a
// command sequence with every frame it brings back, rendered as
// "OP VAL [+BODY] STATUS" (repeats as "8x ..."), and the flash afterwards.

#include <QtTest>

#include <cstdio>

#include "sim_fixture.h"

using namespace simtest;
using simclient::words;

namespace {

constexpr std::uint32_t kMagic = 0x1B31506F;
constexpr std::string_view kRebootBanner = "text ESP-ROM:esp32c3-api1-20210207|Build:Feb  7 2021|"
                                           "rst:0x3 (RTC_SW_SYS_RST),boot:0x4 (DOWNLOAD(USB/UART0/1))|"
                                           "waiting for download|";

struct Step {
    Bytes wire;
    std::vector<std::string> expect;
    std::optional<std::uint32_t> hostBaudAfter;
};

struct FlashBytes {
    std::uint32_t offset;
    Bytes bytes;
};

struct RomCase {
    const char* name;
    esp32c3sim::FaultPlan faults;
    std::vector<Step> steps;
    std::vector<FlashBytes> flash;
};

Bytes command(std::uint8_t opcode, const Bytes& data = {})
{
    return simclient::encodeCommand(opcode, data);
}

Bytes block(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return simclient::encodeCommand(opcode, simclient::dataBlock(sequence, payload), simclient::blockChecksum(payload));
}

Bytes badBlock(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return simclient::encodeCommand(opcode, simclient::dataBlock(sequence, payload),
                                    simclient::blockChecksum(payload) ^ 0x5A);
}

Bytes syncBody(std::size_t runLength = 32)
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), runLength, 0x55);
    return body;
}

std::string frame(std::uint8_t opcode, std::uint32_t value, std::string_view status, std::size_t body = 0)
{
    char text[64];
    if (body > 0)
        std::snprintf(text, sizeof text, "%02x %08x +%zu ", opcode, value, body);
    else
        std::snprintf(text, sizeof text, "%02x %08x ", opcode, value);
    return std::string(text).append(status);
}

std::vector<std::string> eightSyncReplies(std::string_view status = "00000000")
{
    return {"8x " + frame(0x08, 0x20120707, status)};
}

std::vector<Step> syncAndAttach()
{
    return {{command(0x08, syncBody()), eightSyncReplies(), {}},
            {command(0x0D, words({0, 0})), {frame(0x0D, 0x20120707, "00000000")}, {}}};
}

std::vector<Bytes> cut(const Bytes& stream, std::size_t size)
{
    std::vector<Bytes> parts;
    for (std::size_t at = 0; at < stream.size(); at += size)
        parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + size)));
    return parts;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// One line per frame (identical neighbours folded), then any text outside
// frames with its line ends shown as '|'.
std::vector<std::string> render(const simclient::WireCapture& capture)
{
    std::vector<std::pair<std::string, int>> folded;
    for (const Bytes& packet : capture.packets) {
        std::string item;
        const auto reply = simclient::parseReply(packet);
        if (packet.empty())
            item = "empty";
        else if (!reply || !reply->wellFormed())
            item = "malformed " + hex(packet);
        else
            item = frame(reply->opcode, reply->value, hex(std::span(reply->data).last(4)), reply->body().size());
        if (!folded.empty() && folded.back().first == item)
            ++folded.back().second;
        else
            folded.emplace_back(item, 1);
    }
    std::vector<std::string> items;
    for (const auto& [item, count] : folded)
        items.push_back(count > 1 ? std::to_string(count) + "x " + item : item);
    if (capture.badEscape)
        items.emplace_back("unfinished or broken frame");
    if (!capture.text.empty()) {
        std::string text = capture.text;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.replace(at, 2, "|");
        items.push_back("text " + text);
    }
    return items;
}

// Waits until what came back matches, or for long enough that it never will;
// then a little longer, so that frames nobody expected show up too.
std::vector<std::string> exchange(simclient::RomClient& client, const Step& step)
{
    using namespace std::chrono;
    if (!client.writeRaw(step.wire))
        return {"write failed"};
    const auto patience = step.expect.empty() ? 300ms : 5000ms;
    const auto deadline = steady_clock::now() + patience;
    Bytes wire;
    while (steady_clock::now() < deadline) {
        const Bytes more = client.takeRaw(20ms);
        wire.insert(wire.end(), more.begin(), more.end());
        if (!step.expect.empty() && render(simclient::splitWire(wire)) == step.expect)
            break;
    }
    const Bytes late = client.takeRaw(50ms);
    wire.insert(wire.end(), late.begin(), late.end());
    return render(simclient::splitWire(wire));
}

QStringList asStrings(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

std::vector<RomCase> romCases()
{
    std::vector<RomCase> cases;
    const std::string ok = "00000000";
    const std::uint32_t sv = 0x20120707; // the SYNC value every reply repeats until a READ_REG

    {
        // 0x1800 is the largest block either BEGIN takes. An OK reply after a
        // refusal still carries the refusal's error byte.
        // A third of it is random: it compresses to more than one block.
        const Bytes image = testImage(20000);
        const auto blocks = cut(simclient::zlibCompress(image), 0x1800);
        RomCase c{"block size limit", {}, syncAndAttach(), {{0x30000, image}}};
        c.steps.push_back({command(0x10, words({20480, 2, 0x1801, 0x30000, 0})), {frame(0x10, sv, "01050000")}, {}});
        c.steps.push_back({command(0x02, words({0x10000, 1, 0x10000, 0x30000, 0})), {frame(0x02, sv, "01050000")}, {}});
        const auto count = static_cast<std::uint32_t>(blocks.size());
        c.steps.push_back({command(0x10, words({20480, count, 0x1800, 0x30000, 0})), {frame(0x10, sv, "00050000")}, {}});
        for (std::uint32_t seq = 0; seq < count; ++seq)
            c.steps.push_back({block(0x11, seq, blocks[seq]), {frame(0x11, sv, "00050000")}, {}});
        c.steps.push_back({command(0x13, words({0x30000, 20000, 0, 0})), {frame(0x13, sv, ok, 32)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // A bad checksum uses its number up: resending it is refused, and the
        // next block lands where the bad one belonged.
        const Bytes a(1024, 0xA1), b(1024, 0xB2);
        RomCase c{"bad checksum shifts the image", {}, syncAndAttach(),
                  {{0x10000, b}, {0x10400, Bytes(0x800, 0xFF)}}};
        c.steps.push_back({command(0x02, words({0x1000, 3, 1024, 0x10000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({badBlock(0x03, 0, a), {frame(0x03, sv, "01070000")}, {}});
        c.steps.push_back({block(0x03, 0, a), {frame(0x03, sv, "01050000")}, {}});
        c.steps.push_back({block(0x03, 1, b), {frame(0x03, sv, "00050000")}, {}});
        cases.push_back(std::move(c));
    }
    {
        // A repeated or out-of-range number is refused and not applied; the
        // expected number stays.
        const Bytes a(1024, 0xA1), other(1024, 0x0C), b(1024, 0xB2);
        RomCase c{"repeated and out-of-range sequence numbers", {}, syncAndAttach(), {{0x20000, a}, {0x20400, b}}};
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x20000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, a), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, other), {frame(0x03, sv, "01050000")}, {}});
        c.steps.push_back({block(0x03, 2, other), {frame(0x03, sv, "01050000")}, {}});
        c.steps.push_back({block(0x03, 1, b), {frame(0x03, sv, "00050000")}, {}});
        c.steps.push_back({block(0x03, 2, other), {frame(0x03, sv, "01050000")}, {}});
        cases.push_back(std::move(c));
    }
    {
        // The 4th command (the first block) is written but its reply is lost.
        // Resending it is refused; a new BEGIN with a fresh stream recovers.
        const Bytes image = testImage(6000);
        const auto blocks = cut(simclient::zlibCompress(image), 1024);
        const auto count = static_cast<std::uint32_t>(blocks.size());
        esp32c3sim::FaultPlan lost;
        lost.lostReply = 4;
        RomCase c{"lost reply, recovered by a new BEGIN", lost, syncAndAttach(), {{0x40000, image}}};
        const Bytes begin = command(0x10, words({6144, count, 1024, 0x40000, 0}));
        c.steps.push_back({begin, {frame(0x10, sv, ok)}, {}});
        c.steps.push_back({block(0x11, 0, blocks[0]), {}, {}});
        c.steps.push_back({block(0x11, 0, blocks[0]), {frame(0x11, sv, "01050000")}, {}});
        c.steps.push_back({begin, {frame(0x10, sv, "00050000")}, {}});
        for (std::uint32_t seq = 0; seq < count; ++seq)
            c.steps.push_back({block(0x11, seq, blocks[seq]), {frame(0x11, sv, "00050000")}, {}});
        c.steps.push_back({command(0x13, words({0x40000, 6000, 0, 0})), {frame(0x13, sv, ok, 32)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // val repeats the last READ_REG result; bytes 2-3 keep MD5 text
        // ("6ae5..." for an erased sector: "e5"); an unknown opcode is
        // answered in the previous command's frames.
        RomCase c{"stale reply fields and unknown opcodes", {}, {}, {}};
        const Bytes setParams = command(0x0B, words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF}));
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x99), eightSyncReplies("01050000"), {}});
        c.steps.push_back({command(0x0D, words({0, 0})), {frame(0x0D, sv, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({setParams, {frame(0x0B, kMagic, ok)}, {}});
        c.steps.push_back({command(0x13, words({0, 0x1000, 0, 0})), {frame(0x13, kMagic, ok, 32)}, {}});
        c.steps.push_back({setParams, {frame(0x0B, kMagic, "00006535")}, {}});
        c.steps.push_back({command(0x99), {frame(0x0B, kMagic, "01056535")}, {}});
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies("00006535"), {}});
        c.steps.push_back({command(0xD1, words({0, 0x1000})), eightSyncReplies("01056535"), {}});
        cases.push_back(std::move(c));
    }
    {
        // The empty frame follows CHANGE_BAUDRATE's reply at the new rate; the
        // 4-byte form is taken too.
        RomCase c{"baud change sends an empty frame", {}, syncAndAttach(), {}};
        c.steps.push_back({command(0x0F, words({460800, 0})), {frame(0x0F, sv, ok), "empty"}, 460800});
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({command(0x0F, words({921600})), {frame(0x0F, kMagic, ok), "empty"}, 921600});
        c.steps.push_back({command(0x0A, words({0x60008844})), {frame(0x0A, 0x180C3A5E, ok)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // DEFL_END(1) after a complete write stays in the loader; FLASH_END(0)
        // reboots: empty frame, banner, a fresh ROM at 115200 (not attached
        // yet, SYNC value again), flash kept.
        const Bytes image = testImage(3000);
        RomCase c{"END that stays, END that reboots", {}, syncAndAttach(), {{0x1000, image}}};
        c.steps.push_back({command(0x10, words({3072, 1, 0x1800, 0x1000, 0})), {frame(0x10, sv, ok)}, {}});
        c.steps.push_back({block(0x11, 0, simclient::zlibCompress(image)), {frame(0x11, sv, ok)}, {}});
        c.steps.push_back({command(0x12, words({1})), {frame(0x12, sv, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({command(0x0F, words({460800, 0})), {frame(0x0F, kMagic, ok), "empty"}, 460800});
        c.steps.push_back(
            {command(0x04, words({0})), {frame(0x04, kMagic, ok), "empty", std::string(kRebootBanner)}, 115200});
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x13, words({0x1000, 3000, 0, 0})), {frame(0x13, sv, "01060000")}, {}});
        c.steps.push_back({command(0x0D, words({0, 0})), {frame(0x0D, sv, ok)}, {}});
        c.steps.push_back({command(0x13, words({0x1000, 3000, 0, 0})), {frame(0x13, sv, ok, 32)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // DEFL_END(0) reboots as well; FLASH_END(1) with no write is refused
        // yet jumps to user code, which answers nothing.
        RomCase c{"END that reboots, END that runs user code", {}, syncAndAttach(), {}};
        c.steps.push_back({command(0x12, words({0})), {frame(0x12, sv, ok), "empty", std::string(kRebootBanner)}, {}});
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x04, words({1})), {frame(0x04, sv, "01060000")}, {}});
        c.steps.push_back({command(0x08, syncBody()), {}, {}});
        cases.push_back(std::move(c));
    }
    {
        // A BEGIN refused for its offset still sets up the write: its blocks
        // are taken and land on unerased flash (NOR: bits only clear).
        RomCase c{"refused BEGIN, blocks written unerased", {}, syncAndAttach(),
                  {{0x10000, Bytes(1024, 0x0F)}, {0x10400, Bytes(1024, 0x03)}, {0x10800, Bytes(1024, 0xF3)}}};
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x10000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0x0F)), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 1, Bytes(1024, 0x0F)), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x10400, 0})), {frame(0x02, sv, "01060000")}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0xF3)), {frame(0x03, sv, "00060000")}, {}});
        c.steps.push_back({block(0x03, 1, Bytes(1024, 0xF3)), {frame(0x03, sv, "00060000")}, {}});
        cases.push_back(std::move(c));
    }
    {
        // The registers a host needs answer; an address with nothing behind
        // it takes the ROM down for good.
        RomCase c{"READ_REG of nothing crashes the ROM", {}, syncAndAttach(), {}};
        c.steps.push_back({command(0x0A, words({0x60008858})), {frame(0x0A, 0, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x60008850})), {frame(0x0A, 0x00100000, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x3FCDF07C})), {frame(0x0A, 0, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x600FF000})), {}, {}});
        c.steps.push_back({command(0x08, syncBody()), {}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000})), {}, {}});
        cases.push_back(std::move(c));
    }
    {
        // Forms the ROM accepts beyond the documented ones; flash commands
        // before SPI_ATTACH stay refused, as on a board.
        Bytes readRegShortHeader = command(0x0A, words({0x40001000}));
        readRegShortHeader[3] = 0x02; // header length 2, four bytes sent
        // A size word of 512 on 1024 bytes: only the first 512 are written.
        Bytes halfTaken(512, 0x5C);
        halfTaken.resize(1024, 0x00);
        Bytes sizeWordShort = simclient::dataBlock(2, halfTaken);
        sizeWordShort[0] = 0x00;
        sizeWordShort[1] = 0x02;
        const Bytes image(2048, 0x5C);
        RomCase c{"leniencies", {}, {}, {{0x8000, image}, {0x8000 + 2048, Bytes(1024, 0xFF)}}};
        c.steps.push_back({command(0x08, syncBody(31)), eightSyncReplies(), {}});
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x8000, 0})), {frame(0x02, sv, "01060000")}, {}});
        c.steps.push_back({command(0x0D), {frame(0x0D, sv, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000, 0x60008844})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({readRegShortHeader, {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({command(0x02, words({0xC00, 3, 1024, 0x8000, 0})), {frame(0x02, kMagic, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(512, 0x5C)), {frame(0x03, kMagic, ok)}, {}});
        c.steps.push_back({block(0x03, 1, Bytes(1024, 0x5C)), {frame(0x03, kMagic, ok)}, {}});
        // Zeros add nothing to the checksum, whichever bytes it covers.
        c.steps.push_back({simclient::encodeCommand(0x03, sizeWordShort, simclient::blockChecksum(halfTaken)),
                           {frame(0x03, kMagic, ok)}, {}});
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace

class RomCasesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { cases_ = romCases(); }
    void romAnswers_data();
    void romAnswers();

private:
    std::vector<RomCase> cases_;
};

void RomCasesTest::romAnswers_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases_.size(); ++i)
        QTest::newRow(cases_[i].name) << static_cast<int>(i);
}

void RomCasesTest::romAnswers()
{
    QFETCH(int, index);
    const RomCase& romCase = cases_[static_cast<std::size_t>(index)];
    RunningSim sim(romCase.faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(client.readUntil("waiting for download\r\n", 5s).ends_with("waiting for download\r\n"));

    for (std::size_t i = 0; i < romCase.steps.size(); ++i) {
        const Step& step = romCase.steps[i];
        const auto got = exchange(client, step);
        QVERIFY2(got == step.expect, qPrintable(QStringLiteral("step %1: got [%2], expected [%3]")
                                                    .arg(i + 1)
                                                    .arg(asStrings(got).join(" / "))
                                                    .arg(asStrings(step.expect).join(" / "))));
        if (step.hostBaudAfter)
            QVERIFY(client.setBaud(*step.hostBaudAfter));
    }
    const QByteArray flash = sim.flashFile();
    for (const FlashBytes& expected : romCase.flash) {
        QCOMPARE(flash.mid(expected.offset, static_cast<qsizetype>(expected.bytes.size())),
                 asQByteArray(expected.bytes));
    }
}

QTEST_GUILESS_MAIN(RomCasesTest)
#include "tst_sim_rom_cases.moc"
