// Each injected fault, seen from the host side of the pty (timing off).

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include "esp32c3sim/line/line_garbler.h"
#include "sim_fixture.h"

#include <bit>

using namespace simtest;
using esp32c3sim::FaultPlan;
using simclient::words;

// Tests that use the pty build their own plan, simulator and client, so reply and byte counts
// start afresh and no fault leaks into the next test. The three garbler tests call LineGarbler
// directly, without a simulator.
class FaultTest : public QObject {
    Q_OBJECT

private slots:
    void silentSendsNothing();
    void wrongChipIdentifiesAsS3();
    void dropAfterClosesTheLineMidWrite();
    void corruptReplyGarblesExactlyThatFrame();
    void badMd5DisagreesWithFlash();
    void bootNoisePrecedesBanner();
    void slowRepliesDelayButAnswer();
    void refuseBaudKeepsRate();
    void garblerFlipsSeededBitsOnlyAboveItsRate();
    void garblerSparesTheFirstBytes();
    void garblerAtOneByteSpoilsEveryByte();
    void garbleAboveSpoilsTheFastLineBothWays();
};

namespace {

// Bits that differ between two buffers of the same size.
int flippedBits(const Bytes& a, const Bytes& b)
{
    int bits = 0;
    // The XOR of two bytes is promoted to int, which std::popcount does not accept, hence the
    // cast. The loop runs over the size of a, so b must not be shorter.
    for (std::size_t i = 0; i < a.size(); ++i)
        bits += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return bits;
}

} // namespace

void FaultTest::silentSendsNothing()
{
    FaultPlan faults;
    faults.silent = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    // An empty string is stricter than a missing banner: not one byte may arrive within the
    // second.
    QCOMPARE(client.readUntil("waiting", 1s), std::string());
    QVERIFY(!client.sync(1s));
    QVERIFY(!client.readFrame(500ms));
    // The port is still there, which tells a mute chip from a dropped line.
    QVERIFY(!client.portGone());
}

void FaultTest::wrongChipIdentifiesAsS3()
{
    FaultPlan faults;
    faults.wrongChip = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    // The banner is read here because its text is under test, and connectToRom would consume it.
    QVERIFY(client.readUntil("waiting for download", 5s).starts_with("ESP-ROM:esp32s3"));
    QVERIFY(client.sync());
    while (client.readFrame(300ms)) {
    }
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(9));
    const auto info = client.command(0x14, {});
    QVERIFY(info && info->status() == 0);
    QCOMPARE(info->body().size(), std::size_t{20});
    // In the 20-byte security info the chip id follows 4 bytes of flags, 1 count byte and 7 key
    // purposes, so it starts at byte 12. It must agree with the 9 read from the register.
    QCOMPARE(info->body()[12], std::uint8_t{9});
}

// Plain 1 KB blocks: the first three fit under the limit, the fourth crosses it.
void FaultTest::dropAfterClosesTheLineMidWrite()
{
    FaultPlan faults;
    // The limit is 3172 bytes. Three blocks make 3072 and stay below it; the fourth would reach
    // 4096.
    faults.dropAfterFlashBytes = 3 * 1024 + 100;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    QVERIFY(client.command(0x02, words({8 * 1024, 8, 1024, 0, 0}))->status() == 0);
    // Each block is filled with its own sequence number, so the file check below also notices
    // blocks that were swapped or misplaced.
    for (std::uint32_t seq = 0; seq < 3; ++seq)
        QCOMPARE(client.dataCommand(0x03, seq, Bytes(1024, static_cast<std::uint8_t>(seq)))->status(), std::uint8_t{0});

    QVERIFY(!client.dataCommand(0x03, 3, Bytes(1024, 3), 5s));
    // The drop happens on the simulator's thread, so the flag is polled instead of being read
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(sim.simulator().lineDropped(), 5000);
    QVERIFY(!client.readFrame(1s));
    QVERIFY(client.portGone());
    client.close();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, client.open());

    const QByteArray flash = sim.flashFile();
    for (int seq = 0; seq < 3; ++seq)
        QCOMPARE(flash.mid(seq * 1024, 1024), QByteArray(1024, static_cast<char>(seq)));
    // The crossing block is discarded whole: even the 100 bytes that would still fit under the
    // limit stay erased.
    QCOMPARE(flash.mid(3 * 1024, 1024), QByteArray(1024, char(0xFF)));
}

// Frames 1-8 answer SYNC, 9 answers SPI_ATTACH; the 10th is garbled.
void FaultTest::corruptReplyGarblesExactlyThatFrame()
{
    FaultPlan faults;
    // The fault counts reply frames, not commands, so the eight answers to the single SYNC all
    // count.
    faults.corruptReply = 10;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));

    QVERIFY(client.sendCommand(0x0A, words({0x40001000})));
    const auto garbled = client.readFrame(5s);
    // Sending and reading are separate steps so that the damaged frame itself can be inspected. It
    // has to arrive: a garbled reply is not a lost one.
    QVERIFY(garbled);
    QVERIFY(!garbled->wellFormed());
    QVERIFY(garbled->direction != 0x01);

    // The eleventh frame is whole again, so the fault strikes once and the line stays usable.
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
}

void FaultTest::badMd5DisagreesWithFlash()
{
    FaultPlan faults;
    faults.badMd5 = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const Bytes image = testImage(5000);
    QVERIFY(client.writeCompressed(0, image, 1024));
    // The data in flash is right, so the mismatch below can only come from the reported digest.
    QCOMPARE(sim.flashFile().left(5000), asQByteArray(image));

    const auto md5 = client.flashMd5(0, 5000);
    QVERIFY(md5);
    // The false digest keeps the normal length of 32 characters, so a host can detect it only by
    // comparing values.
    QCOMPARE(md5->size(), std::size_t{32});
    QVERIFY(QByteArray::fromStdString(*md5)
            != QCryptographicHash::hash(asQByteArray(image), QCryptographicHash::Md5).toHex());
}

void FaultTest::bootNoisePrecedesBanner()
{
    FaultPlan faults;
    faults.bootNoise = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    const std::string output = client.readUntil("waiting for download", 5s);
    const auto banner = output.find("ESP-ROM:esp32c3");
    // Must come first: npos would pass the size check below and send the iterator past the end of
    // the string.
    QVERIFY(banner != std::string::npos);
    QVERIFY(banner >= 16);
    // At least one byte lies outside ASCII. The cast matters where char is signed, since such a
    // byte would then compare as negative.
    QVERIFY(std::any_of(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(banner),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    QVERIFY(client.sync());
}

// Only a lower bound is checked: a loaded machine can make replies later,
// never earlier.
void FaultTest::slowRepliesDelayButAnswer()
{
    FaultPlan faults;
    faults.replyDelay = 2000ms;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(client.readUntil("waiting for download", 5s).find("waiting") != std::string::npos);
    // No SYNC is sent, because its several replies would come first; this way the first frame can
    // only answer this command.
    QVERIFY(client.sendCommand(0x0A, words({0x40001000})));
    // 500 ms is far below the 2000 ms delay, so a frame here would mean that the delay was not
    // applied.
    QVERIFY(!client.readFrame(500ms));
    const auto reply = client.readFrame(20s);
    QVERIFY(reply && reply->wellFormed());
    QCOMPARE(reply->value, 0x1B31506Fu);
}

void FaultTest::refuseBaudKeepsRate()
{
    FaultPlan faults;
    faults.refuseBaudChange = true;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const auto refused = client.command(0x0F, words({921600, 0}));
    QVERIFY(refused);
    QCOMPARE(refused->status(), std::uint8_t{1});
    QCOMPARE(refused->error(), std::uint8_t{0x06});
    QCOMPARE(sim.simulator().currentBaud(), 115200u);
    // The host never changed its rate, so an answer shows that the chip did not switch after
    // refusing.
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
}

// About one bit in 1024 bytes, from a fixed seed, in both directions; the
// rates at or below the threshold pass untouched. Another seed, other bits.
void FaultTest::garblerFlipsSeededBitsOnlyAboveItsRate()
{
    const Bytes clean(64 * 1024, 0x55);
    const auto run = [&clean](std::uint64_t seed) {
        esp32c3sim::LineGarbler garbler(460800, 0, esp32c3sim::LineGarbler::kBytesPerFlip, seed);
        // Pass 0 is received at the threshold rate, pass 1 above it, and pass 2 is sent.
        std::vector<Bytes> passes(3, clean);
        garbler.received(passes[0], 460800);
        garbler.received(passes[1], 921600);
        // sent() takes no rate, so the caller asks garbles() first. If that answered wrongly for
        // either rate, pass 2 would stay clean and fail the bit count below.
        if (garbler.garbles(921600) && !garbler.garbles(460800))
            garbler.sent(passes[2]);
        return passes;
    };
    const std::vector<Bytes> passes = run(0);
    QCOMPARE(passes[0], clean);
    for (const Bytes& garbled : {passes[1], passes[2]}) {
        const int bits = flippedBits(garbled, clean);
        // 65536 bytes at one flip per 1024 give about 64 flips; the bounds are half and double
        // that.
        QVERIFY2(bits >= 32 && bits <= 128, qPrintable(QString::number(bits)));
    }
    QVERIFY(passes[1] != passes[2]);
    QCOMPARE(run(0), passes);
    const std::vector<Bytes> reseeded = run(1);
    QVERIFY(reseeded[1] != passes[1] && reseeded[2] != passes[2]);
    QVERIFY(flippedBits(reseeded[1], clean) >= 32);
}

void FaultTest::garblerSparesTheFirstBytes()
{
    // A threshold of 0 puts any real rate above it, so only the allowance of 10000 bytes holds the
    // garbling back.
    esp32c3sim::LineGarbler garbler(0, 10000);
    Bytes early(6000, 0xA5);
    garbler.received(early, 1500000);
    QCOMPARE(early, Bytes(6000, 0xA5));
    QVERIFY(!garbler.garbles(1500000));
    Bytes crossing(64 * 1024, 0xA5);
    garbler.received(crossing, 1500000);
    // The first buffer used 6000 of the 10000 bytes, so exactly 4000 more must pass untouched,
    // although the limit falls inside this buffer.
    QVERIFY(std::all_of(crossing.begin(), crossing.begin() + 4000, [](std::uint8_t byte) { return byte == 0xA5; }));
    QVERIFY(flippedBits(crossing, Bytes(crossing.size(), 0xA5)) > 0);
    QVERIFY(garbler.garbles(1500000));
}

// A mean of one byte: every byte crosses with one bit flipped, a dead line.
void FaultTest::garblerAtOneByteSpoilsEveryByte()
{
    esp32c3sim::LineGarbler garbler(0, 0, 1);
    // With zero bytes as input, the bits set afterwards are exactly the bits flipped.
    Bytes bytes(4096, 0x00);
    garbler.received(bytes, 115200);
    QVERIFY(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return std::popcount(byte) == 1; }));
}

// Through the pty: at the boot rate every answer is whole; at 921600 some of
// the short answers and every 6 KB block are spoilt.
void FaultTest::garbleAboveSpoilsTheFastLineBothWays()
{
    FaultPlan faults;
    faults.garbleAboveBaud = 460800;
    RunningSim sim(faults);
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const auto goodReads = [&client] {
        int good = 0;
        for (int i = 0; i < 200; ++i) {
            const auto reply = client.command(0x0A, words({0x40001000}), 0, 200ms);
            good += reply && reply->status() == 0 && reply->value == 0x1B31506F ? 1 : 0;
        }
        // An answer that came after its 200 ms timeout is dropped here, so it cannot be taken for
        // the reply to the next command.
        client.flushInput();
        return good;
    };
    QCOMPARE(goodReads(), 200);

    // The request still travels at 115200, below the threshold, so the change itself is not at
    // risk.
    const auto changed = client.command(0x0F, words({921600, 0}));
    QVERIFY(changed && changed->status() == 0);
    QVERIFY(client.setBaud(921600));
    client.flushInput();
    const int good = goodReads();
    // A register read request is about 14 bytes on the wire, so at one flip in about 1024 bytes
    // few reads are hit: most must survive, but not all.
    QVERIFY2(good > 100 && good < 200, qPrintable(QString::number(good)));

    // 0x1800 is 6144 bytes, so about six flips are expected in each block.
    const Bytes block = testImage(0x1800);
    const auto begun = client.command(0x05, words({0x1800 * 4, 4, 0x1800, 0x3FC90000}));
    QVERIFY(begun && begun->status() == 0);
    for (std::uint32_t seq = 0; seq < 4; ++seq) {
        const auto reply = client.dataCommand(0x07, seq, block, 500ms);
        // Silence and a refusal both count as spoilt; what must not happen is that a damaged block
        // is accepted.
        QVERIFY(!reply || reply->status() != 0);
    }
}

QTEST_GUILESS_MAIN(FaultTest)
#include "tst_sim_faults.moc"
