// What a host sees over the line when it meets the ROM's own rules: block
// size limit, used-up sequence numbers, stale reply fields, extra empty
// frames, the ENDs, refused BEGINs, crashes, leniencies and the RAM loader.
// Every row runs against the simulated chip and, with `-emulator` as the
// first argument, against the emulated chip that runs the real ROM: a row
// whose frames or flash differ between the two fails on one of them.

#include <QtTest>

#include <memory>

#include "emulator.h"
#include "emulator_test_main.h"
#include "rom_case_table.h"

namespace romcases {

std::vector<RomCase> flashCases()
{
    std::vector<RomCase> cases;
    const std::string ok = "00000000";
    const std::uint32_t sv = staleSyncValue(); // what every reply repeats until a READ_REG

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
        // expected number stays. The BEGIN's block count is no limit: the
        // next number after it is taken and written past the erased range.
        const Bytes a(1024, 0xA1), other(1024, 0x0C), b(1024, 0xB2);
        RomCase c{"repeated and out-of-range sequence numbers", {}, syncAndAttach(),
                  {{0x20000, a}, {0x20400, b}, {0x20800, other}}};
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x20000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, a), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, other), {frame(0x03, sv, "01050000")}, {}});
        c.steps.push_back({block(0x03, 2, other), {frame(0x03, sv, "01050000")}, {}});
        c.steps.push_back({block(0x03, 1, b), {frame(0x03, sv, "00050000")}, {}});
        c.steps.push_back({block(0x03, 2, other), {frame(0x03, sv, "00050000")}, {}});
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
        RomCase c{"lost reply, recovered by a new BEGIN", lost, syncAndAttach(), {{0x40000, image}},
                  "the reply is lost by the simulator's own fault injection (the relay loses them on the ROM)"};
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
        // Over USB the refusal is one frame with nothing of SYNC's in it.
        c.steps.push_back({command(0x99), overUsb() ? std::vector<std::string>{frame(0x00, 0, "01050000")} : eightSyncReplies("01050000"), {}});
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
        c.steps.push_back({command(0x0F, words({460800, 0})), thenEmptyFrame(frame(0x0F, sv, ok)), 460800});
        c.steps.push_back({command(0x0A, words({0x40001000})), afterHeldEmptyFrame({frame(0x0A, kMagic, ok)}), {}});
        c.steps.push_back({command(0x0F, words({230400})), thenEmptyFrame(frame(0x0F, kMagic, ok)), 230400});
        c.steps.push_back(
            {command(0x0A, words({0x3FCDF07C})), afterHeldEmptyFrame({frame(0x0A, romPortNumber(), ok)}), {}});
        cases.push_back(std::move(c));
    }
    {
        // DEFL_END(1) after a complete write stays in the loader; DEFL_END(0)
        // reboots: empty frame, banner, a fresh ROM at 115200 (SYNC value
        // again), flash kept.
        const Bytes image = testImage(3000);
        RomCase c{"END that stays, END that reboots", {}, syncAndAttach(), {{0x1000, image}}};
        c.steps.push_back({command(0x10, words({3072, 1, 0x1800, 0x1000, 0})), {frame(0x10, sv, ok)}, {}});
        c.steps.push_back({block(0x11, 0, simclient::zlibCompress(image)), {frame(0x11, sv, ok)}, {}});
        c.steps.push_back({command(0x12, words({1})), {frame(0x12, sv, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({command(0x0F, words({460800, 0})), thenEmptyFrame(frame(0x0F, kMagic, ok)), 460800});
        c.steps.push_back({command(0x12, words({0})),
                           afterHeldEmptyFrame(thenEmptyFrame(frame(0x12, kMagic, ok), std::string(kRebootBanner))),
                           115200});
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x0D, words({0, 0})), {frame(0x0D, sv, ok)}, {}});
        c.steps.push_back({command(0x13, words({0x1000, 3000, 0, 0})), {frame(0x13, sv, ok, 32)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // DEFL_END(0) reboots with no write as well. FLASH_END is refused
        // whatever its word and whatever write is open, and jumps to user
        // code, which answers nothing. Over USB, after that reboot, the jump
        // on the erased flash comes back to the ROM's port search, which
        // answers SYNC with the direction byte 0.
        RomCase c{"DEFL_END reboots, FLASH_END runs user code", {}, syncAndAttach(), {}};
        c.steps.push_back({command(0x12, words({0})), thenEmptyFrame(frame(0x12, sv, ok), std::string(kRebootBanner)), {}});
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x04, words({1})), {frame(0x04, sv, "01060000")}, {}, true});
        c.steps.push_back({command(0x08, syncBody()),
                           overUsb() ? std::vector<std::string>{"8x malformed 000804000707122000000000"}
                                     : std::vector<std::string>{},
                           {}, true});
        cases.push_back(std::move(c));
    }
    {
        const Bytes image = testImage(3000);
        RomCase c{"FLASH_END(0) after a compressed write", {}, syncAndAttach(), {{0x1000, image}}};
        c.steps.push_back({command(0x10, words({3072, 1, 0x1800, 0x1000, 0})), {frame(0x10, sv, ok)}, {}});
        c.steps.push_back({block(0x11, 0, simclient::zlibCompress(image)), {frame(0x11, sv, ok)}, {}});
        c.steps.push_back({command(0x04, words({0})), {frame(0x04, sv, "01060000")}, {}, true});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
        cases.push_back(std::move(c));
    }
    {
        // In the middle of a plain write, too.
        RomCase c{"FLASH_END(0) in a plain write", {}, syncAndAttach(), {{0x4000, Bytes(1024, 0x4A)}}};
        c.steps.push_back({command(0x02, words({0x1000, 2, 1024, 0x4000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0x4A)), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({command(0x04, words({0})), {frame(0x04, sv, "01060000")}, {}, true});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
        cases.push_back(std::move(c));
    }
    {
        // The "run" form after a whole plain write is answered as a success,
        // then the chip leaves the loader all the same.
        RomCase c{"FLASH_END(1) after a whole plain write", {}, syncAndAttach(), {{0x4000, Bytes(1024, 0x4B)}}};
        c.steps.push_back({command(0x02, words({1024, 1, 1024, 0x4000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0x4B)), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({command(0x04, words({1})), {frame(0x04, sv, ok)}, {}, true});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
        cases.push_back(std::move(c));
    }
    {
        // ... and refused while blocks are still owed.
        RomCase c{"FLASH_END(1) in an unfinished plain write", {}, syncAndAttach(), {{0x4000, Bytes(1024, 0x4B)}}};
        c.steps.push_back({command(0x02, words({0x1000, 2, 1024, 0x4000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0x4B)), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({command(0x04, words({1})), {frame(0x04, sv, "01060000")}, {}, true});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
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
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x0A, kMagic, ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x3FCDF07C})), {frame(0x0A, romPortNumber(), ok)}, {}});
        c.steps.push_back({command(0x0A, words({0x600FF000})), {}, {}, true});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
        c.steps.push_back({command(0x0A, words({0x40001000})), {}, {}, true});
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
    {
        RomCase c{"flash commands before SPI_ATTACH", {}, {}, {},
                  "the emulated flash answers before SPI_ATTACH; a board's pins are not attached yet, and the "
                  "simulator refuses as a board would"};
        c.steps.push_back({command(0x08, syncBody()), eightSyncReplies(), {}});
        c.steps.push_back({command(0x02, words({0x800, 2, 1024, 0x8000, 0})), {frame(0x02, sv, "01060000")}, {}});
        c.steps.push_back({command(0x13, words({0x1000, 3000, 0, 0})), {frame(0x13, sv, "01060000")}, {}});
        c.steps.push_back({command(0x0D, words({0, 0})), {frame(0x0D, sv, ok)}, {}});
        c.steps.push_back({command(0x13, words({0x1000, 0x1000, 0, 0})), {frame(0x13, sv, ok, 32)}, {}});
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace romcases

using namespace romcases;

namespace {

enum class Target { Simulator, Emulator };

// Sends each step and compares what came back; the first difference as text,
// or nothing. `silent` tells whether the chip answered nothing at all where
// frames were expected.
bool isSync(const Bytes& wire)
{
    return wire.size() > 2 && wire[0] == 0xC0 && wire[1] == 0x00 && wire[2] == 0x08;
}

std::optional<QString> runSteps(const RomCase& romCase, const std::string& devicePath, bool& silent)
{
    simclient::RomClient client(devicePath);
    // Secure Download Mode ends its banner "download(secure mode)".
    const std::string bannerEnd = romCase.faults.security.secureDownload ? "(secure mode)\r\n" : " download\r\n";
    const std::string banner = client.readUntil(bannerEnd, 10s);
    silent = banner.empty();
    if (!banner.ends_with(bannerEnd))
        return QStringLiteral("no banner: [%1]").arg(QString::fromStdString(banner));
    for (std::size_t i = 0; i < romCase.steps.size(); ++i) {
        const Step& step = romCase.steps[i];
        auto got = exchange(client, step);
        // As every host does, a first SYNC nothing answered goes again: over
        // USB the ROM, still searching for its port, at times misses it.
        for (int again = 0; i == 0 && isSync(step.wire) && got.empty() && again < 2; ++again)
            got = exchange(client, step);
        if (got != step.expect) {
            silent = got.empty() && !step.expect.empty();
            return QStringLiteral("step %1: got [%2], expected [%3]")
                .arg(i + 1)
                .arg(asStrings(got).join(" / "), asStrings(step.expect).join(" / "));
        }
        if (step.hostBaudAfter && !client.setBaud(*step.hostBaudAfter))
            return QStringLiteral("step %1: the host cannot switch to %2 baud").arg(i + 1).arg(*step.hostBaudAfter);
    }
    return std::nullopt;
}

std::optional<QString> compareFlash(const RomCase& romCase, const QByteArray& flash)
{
    for (const FlashBytes& expected : romCase.flash) {
        const QByteArray got = flash.mid(expected.offset, static_cast<qsizetype>(expected.bytes.size()));
        if (got != asQByteArray(expected.bytes))
            return QStringLiteral("flash at 0x%1 differs").arg(expected.offset, 0, 16);
    }
    return std::nullopt;
}

} // namespace

class RomCasesTest : public QObject {
    Q_OBJECT

public:
    explicit RomCasesTest(Target target)
        : target_(target)
    {
    }

private slots:
    void initTestCase();
    void romAnswers_data();
    void romAnswers();

private:
    Target target_;
    QString emulatorScript_;
    std::vector<RomCase> cases_;
};

void RomCasesTest::initTestCase()
{
    cases_ = flashCases();
    for (RomCase& memoryCase : memoryCases())
        cases_.push_back(std::move(memoryCase));
    for (RomCase& securityCase : securityCases())
        cases_.push_back(std::move(securityCase));
    if (target_ == Target::Emulator)
        emulatorScript_ = *emulator::findScript();
}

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
    std::optional<QString> difference;
    if (target_ == Target::Simulator) {
        RunningSim sim(romCase.faults, false, std::chrono::milliseconds(0), overUsb());
        bool silent = false;
        difference = runSteps(romCase, sim.devicePath(), silent);
        if (!difference)
            difference = compareFlash(romCase, sim.flashFile());
    } else {
        if (romCase.simulatorOnly)
            QSKIP(romCase.simulatorOnly);
        // The row's eFuses, where it burns any, as the emulator's file.
        QTemporaryDir dir;
        QString efuse;
        if (romCase.faults.security.anyBurnt()) {
            efuse = dir.filePath(QStringLiteral("efuse.bin"));
            const std::vector<std::uint8_t> bytes = esp32c3sim::efuseFileBytes(romCase.faults.security);
            QFile file(efuse);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
                static_cast<qint64>(bytes.size()));
        }
        emulator::runReportingSilence(emulatorScript_, romCase.name, [&](emulator::Emulator& chip) {
            bool silent = false;
            difference = runSteps(romCase, chip.devicePath(), silent);
            if (!difference)
                difference = compareFlash(romCase, chip.flashFile());
            return silent ? emulator::Attempt::FellSilent : emulator::Attempt::Finished;
        }, efuse);
    }
    QVERIFY2(!difference, qPrintable(difference.value_or(QString())));
}

int main(int argc, char* argv[])
{
    return emulator::simulatorOrEmulatorMain(argc, argv, [](bool onEmulator) {
        return std::make_unique<RomCasesTest>(onEmulator ? Target::Emulator : Target::Simulator);
    });
}

#include "tst_sim_rom_cases.moc"
