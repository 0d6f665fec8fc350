// The line-fault relay between a host and the simulated chip: it passes a
// whole flash through untouched, injects each fault where it was asked to
// and nowhere else, follows the host's line rate, and keeps its frame phase
// through stray frame ends.

#include <QtTest>

#include <algorithm>
#include <random>

#include "line_relay.h"
#include "simclient/ram_upload.h"
#include "simclient/stub_client.h"
#include "sim_fixture.h"

using namespace simtest;
using relay::Fault;
using simclient::words;

namespace {

constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kDeflBegin = 0x10;
constexpr std::uint8_t kDeflData = 0x11;
constexpr std::uint32_t kOffset = 0x10000;

// What the host saw for each compressed block: "ok", "no reply" or the
// status and error bytes as "01 07".
using Outcomes = QStringList;

QString outcomeOf(const std::optional<simclient::Reply>& reply)
{
    if (!reply)
        return QStringLiteral("no reply");
    if (reply->status() == 0)
        return QStringLiteral("ok");
    return QStringLiteral("%1 %2").arg(reply->status(), 2, 16, QChar('0')).arg(reply->error(), 2, 16, QChar('0'));
}

std::vector<Bytes> blocksOf(const Bytes& image, std::size_t size)
{
    const Bytes compressed = simclient::zlibCompress(image);
    std::vector<Bytes> blocks;
    for (std::size_t at = 0; at < compressed.size(); at += size)
        blocks.emplace_back(compressed.begin() + static_cast<std::ptrdiff_t>(at),
                            compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), at + size)));
    return blocks;
}

relay::Bytes bytesOf(std::initializer_list<int> values)
{
    relay::Bytes out;
    for (const int value : values)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

QString describe(const std::vector<relay::Piece>& pieces)
{
    QStringList items;
    for (const relay::Piece& piece : pieces) {
        const QByteArray raw(reinterpret_cast<const char*>(piece.raw.data()), static_cast<qsizetype>(piece.raw.size()));
        items << (piece.packet ? QStringLiteral("frame %1:%2").arg(piece.packet->direction).arg(piece.packet->opcode, 2, 16, QChar('0'))
                               : QStringLiteral("raw ") + QString::fromLatin1(raw.toHex()));
    }
    return items.join(" | ");
}

} // namespace

class LineRelayTest : public QObject {
    Q_OBJECT

private slots:
    void splitterKeepsItsPhase_data();
    void splitterKeepsItsPhase();
    void faultsLandWhereAsked_data();
    void faultsLandWhereAsked();
    void pipelinedCommandsLoseTheRightReply();
    void syncRepliesGoAsOneAndStrayFrameEndsChangeNothing();
    void followsTheHostsLineRate();
    void aFrameWithNoPacketReachesTheHostWhole();
};

void LineRelayTest::splitterKeepsItsPhase_data()
{
    QTest::addColumn<relay::Bytes>("wire");
    QTest::addColumn<QString>("pieces");
    // A READ_REG reply: 01 0a 04 00 | value | 4 status bytes... kept short:
    // a reply with 0 data bytes is 8 bytes of header.
    const auto reply = bytesOf({0x01, 0x0A, 0x00, 0x00, 1, 2, 3, 4});
    auto framed = [&](const relay::Bytes& body) { return relay::frameOf(body); };
    auto join = [](std::initializer_list<relay::Bytes> parts) {
        relay::Bytes out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    QTest::newRow("text, then a frame") << join({bytesOf({'o', 'k', '\r', '\n'}), framed(reply)})
                                       << "raw 6f6b0d0a | frame 1:0a";
    QTest::newRow("a stray C0 before a frame") << join({bytesOf({0xC0}), framed(reply), framed(reply)})
                                              << "raw c0 | frame 1:0a | frame 1:0a";
    QTest::newRow("an empty frame between frames") << join({framed(reply), bytesOf({0xC0, 0xC0}), framed(reply)})
                                                  << "frame 1:0a | raw c0 | raw c0 | frame 1:0a";
    QTest::newRow("noise between C0s, then a frame")
        << join({bytesOf({0xC0, 0x00, 0x99}), framed(reply)}) << "raw c00099 | frame 1:0a";
    QTest::newRow("a C0 with text after it") << join({bytesOf({0xC0, 'E', 'S', 'P'}), framed(reply)})
                                            << "raw c0455350 | frame 1:0a";
    QTest::newRow("escaped C0 and DB inside") << framed(bytesOf({0x01, 0x0A, 0x02, 0x00, 1, 2, 3, 4, 0xC0, 0xDB}))
                                             << "frame 1:0a";
    QTest::newRow("a length that does not match is no packet")
        << join({framed(bytesOf({0x01, 0x0A, 0x05, 0x00, 1, 2, 3, 4})), framed(reply)})
        << "raw c0010a050001020304 | raw c0 | frame 1:0a";
}

// Fed in one piece and byte by byte, the same pieces come out.
void LineRelayTest::splitterKeepsItsPhase()
{
    QFETCH(relay::Bytes, wire);
    QFETCH(QString, pieces);
    relay::FrameSplitter whole;
    QCOMPARE(describe(whole.feed(wire.data(), wire.size())), pieces);

    relay::FrameSplitter byByte;
    std::vector<relay::Piece> collected;
    for (const std::uint8_t byte : wire) {
        for (relay::Piece& piece : byByte.feed(&byte, 1)) {
            // Text comes out a byte at a time here: join neighbouring raw pieces.
            if (!piece.packet && !collected.empty() && !collected.back().packet && piece.raw != bytesOf({0xC0})
                && collected.back().raw != bytesOf({0xC0}))
                collected.back().raw.insert(collected.back().raw.end(), piece.raw.begin(), piece.raw.end());
            else
                collected.push_back(std::move(piece));
        }
    }
    QCOMPARE(describe(collected), pieces);
}

void LineRelayTest::faultsLandWhereAsked_data()
{
    QTest::addColumn<QList<int>>("fault"); // kind, opcode, nth; empty for none
    QTest::addColumn<Outcomes>("blocks");
    QTest::addColumn<int>("injected");
    QTest::addColumn<bool>("imageLands");
    const int reply = int(Fault::Kind::SwallowReply);
    const int corrupt = int(Fault::Kind::CorruptBlock);
    const int command = int(Fault::Kind::SwallowCommand);
    const Outcomes allOk{"ok", "ok", "ok", "ok"};
    QTest::newRow("no fault") << QList<int>{} << allOk << 0 << true;
    QTest::newRow("reply to the 2nd block lost") << QList<int>{reply, kDeflData, 2}
                                                << Outcomes{"ok", "no reply", "ok", "ok"} << 1 << true;
    QTest::newRow("every block's reply lost") << QList<int>{reply, kDeflData, 0}
                                             << Outcomes{"no reply", "no reply", "no reply", "no reply"} << 4 << true;
    // The bad block's number is used up: the 4th is taken in its place (a
    // stored deflate block, so the stream goes on, one block short).
    QTest::newRow("3rd block corrupted") << QList<int>{corrupt, kDeflData, 3}
                                        << Outcomes{"ok", "ok", "01 07", "ok"} << 1 << false;
    QTest::newRow("every block corrupted") << QList<int>{corrupt, kDeflData, 0}
                                          << Outcomes{"01 07", "01 07", "01 07", "01 07"} << 4 << false;
    QTest::newRow("2nd block swallowed") << QList<int>{command, kDeflData, 2}
                                        << Outcomes{"ok", "no reply", "01 05", "01 05"} << 1 << false;
    QTest::newRow("a fault on another opcode") << QList<int>{reply, kReadReg, 1} << allOk << 0 << true;
}

// Four compressed blocks through the relay, each sent once in order.
void LineRelayTest::faultsLandWhereAsked()
{
    QFETCH(QList<int>, fault);
    QFETCH(Outcomes, blocks);
    QFETCH(int, injected);
    QFETCH(bool, imageLands);
    std::vector<Fault> faults;
    if (!fault.isEmpty())
        faults.push_back(Fault{Fault::Kind(fault[0]), std::uint8_t(fault[1]), unsigned(fault[2])});

    RunningSim sim;
    relay::LineRelay line(sim.devicePath(), faults);
    simclient::RomClient client(line.hostDevice());
    QVERIFY(connectToRom(client));

    // Random: each compressed block holds about a block's worth of image, so
    // bytes 1100..2900 come from the 2nd and 3rd blocks.
    Bytes image(6000);
    std::mt19937 random(3);
    std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const auto compressed = blocksOf(image, 0x400);
    const std::vector<Bytes> parts(compressed.begin(), compressed.begin() + 4);
    Bytes sent;
    for (const Bytes& part : parts)
        sent.insert(sent.end(), part.begin(), part.end());
    QVERIFY(compressed.size() >= 4);
    const auto begun = client.command(kDeflBegin, words({0x3000, 4, 0x400, kOffset, 0}));
    QVERIFY(begun && begun->status() == 0);
    Outcomes seen;
    for (std::uint32_t sequence = 0; sequence < 4; ++sequence)
        seen << outcomeOf(client.dataCommand(kDeflData, sequence, parts[sequence], 1000ms));
    QCOMPARE(seen, blocks);
    QCOMPARE(int(line.injected()), injected);

    // The chip still answers, and its hash is of what it holds.
    const auto md5 = client.flashMd5(kOffset, 0x1000);
    QVERIFY(md5);
    const QByteArray flash = sim.flashFile().mid(kOffset, 0x1000);
    QCOMPARE(QByteArray::fromStdString(*md5), QCryptographicHash::hash(flash, QCryptographicHash::Md5).toHex());
    QCOMPARE(flash.mid(1100, 1800) == asQByteArray(std::span(image).subspan(1100, 1800)), imageLands);
}

// A host that sends the next block before the chip answered the one before
// still loses exactly the reply it asked to lose.
void LineRelayTest::pipelinedCommandsLoseTheRightReply()
{
    RunningSim sim;
    relay::LineRelay line(sim.devicePath(), {Fault{Fault::Kind::SwallowReply, kDeflData, 2}});
    simclient::RomClient client(line.hostDevice());
    QVERIFY(connectToRom(client));
    const Bytes image = testImage(9000);
    const auto parts = blocksOf(image, 0x400);
    const auto begun = client.command(kDeflBegin, words({0x3000, 3, 0x400, kOffset, 0}));
    QVERIFY(begun && begun->status() == 0);
    for (std::uint32_t sequence = 0; sequence < 3; ++sequence) {
        QVERIFY(client.sendCommand(kDeflData, simclient::dataBlock(sequence, parts[sequence]),
                                   simclient::blockChecksum(parts[sequence])));
    }
    QStringList seen;
    while (const auto reply = client.readFrame(1000ms))
        seen << QString::number(reply->opcode, 16) + (reply->status() == 0 ? " ok" : " failed");
    QCOMPARE(seen, (QStringList{"11 ok", "11 ok"}));
    QCOMPARE(line.injected(), 1u);
}

// The eight SYNC replies go as one; a stray C0 from the host neither
// reaches a command count nor shifts the frames after it.
void LineRelayTest::syncRepliesGoAsOneAndStrayFrameEndsChangeNothing()
{
    RunningSim sim;
    relay::LineRelay line(sim.devicePath(), {Fault{Fault::Kind::SwallowReply, kSync, 1},
                                             Fault{Fault::Kind::SwallowReply, kReadReg, 2}});
    simclient::RomClient client(line.hostDevice());
    QVERIFY(client.readUntil("waiting for download\r\n", 5s).ends_with("waiting for download\r\n"));
    QVERIFY(!client.sync(1000ms));
    QVERIFY(!client.readFrame(300ms));
    QVERIFY(client.sync());

    QVERIFY(client.writeRaw(Bytes{0xC0}));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    QVERIFY(client.writeRaw(Bytes{0xC0, 0xC0}));
    QVERIFY(!client.command(kReadReg, words({0x40001000}), 0, 1000ms));
    QVERIFY(client.writeRaw(Bytes{0xC0, 0x00, 0x42, 0xC0}));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    QCOMPARE(line.injected(), 2u);
    QCOMPARE(line.commandsSeen(), (std::vector<std::uint8_t>{kSync, kSync, kReadReg, kReadReg, kReadReg}));
}

// The simulated chip drops what arrives at a rate other than its own: a
// flash after CHANGE_BAUDRATE works only if the relay's target end follows.
void LineRelayTest::followsTheHostsLineRate()
{
    RunningSim sim;
    relay::LineRelay line(sim.devicePath(), {});
    simclient::RomClient client(line.hostDevice());
    QVERIFY(connectToRom(client));
    const auto changed = client.command(0x0F, words({460800, 0}));
    QVERIFY(changed && changed->status() == 0);
    QVERIFY(client.setBaud(460800));
    const Bytes image = testImage(30000);
    QVERIFY(client.writeCompressed(0x20000, image, 0x1800));
    QCOMPARE(sim.flashFile().mid(0x20000, 30000), asQByteArray(image));
}

// Our flasher greets with a frame that holds no loader packet and then waits
// for the host: the frame must reach the host whole, not wait for the chip's
// next byte.
void LineRelayTest::aFrameWithNoPacketReachesTheHostWhole()
{
    RunningSim sim;
    relay::LineRelay line(sim.devicePath(), {});
    simclient::RomClient client(line.hostDevice());
    QVERIFY(connectToRom(client));
    const simclient::RamUploadResult started = simclient::uploadStub(client, stub::flasherImage(), 2s);
    QVERIFY2(started.greeting.has_value(), started.failure.c_str());
    QCOMPARE(started.greeting->version, 2u);
    const auto answered = simclient::StubClient(client).readRegister(0x40001000);
    QVERIFY(answered && answered->status() == 0);
}

QTEST_GUILESS_MAIN(LineRelayTest)
#include "tst_line_relay.moc"
