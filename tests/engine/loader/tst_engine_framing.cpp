/*
 * Pins the wire format byte by byte, from SLIP framing up to the command and reply packets it
 * carries, by comparing the engine's output with hand-written hex. The framing tests check
 * slip::encode alone, then slip::Decoder on fixed streams, then both together in a round trip. The
 * protocol tests build commands and parse replies with no link or device involved. Tests share no
 * state, so each can be read and changed by itself.
 */
#include "link/slip.h"
#include "loader/protocol.h"

#include <QTest>

using namespace engine;

class TestEngineFraming : public QObject {
    Q_OBJECT

private slots:
    void encodeEscapesEndAndEsc();
    void decoderSplitsAStream_data();
    void decoderSplitsAStream();
    void decoderSurvivesPiecewiseFeeding();
    void commandPacketLayout();
    void checksumIsSeededXor();
    void parseReply_data();
    void parseReply();
    void failureShowsAllStatusBytes();
};

void TestEngineFraming::encodeEscapesEndAndEsc()
{
    // C0 inside the data becomes DB DC and DB becomes DB DD, so a bare C0 on the wire can only be
    // a delimiter.
    QCOMPARE(slip::encode(QByteArray::fromHex("01c0db02")), QByteArray::fromHex("c001dbdcdbdd02c0"));
    // Even an empty packet gets both delimiters.
    QCOMPARE(slip::encode({}), QByteArray::fromHex("c0c0"));
}

void TestEngineFraming::decoderSplitsAStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("rejected");
    const QByteArray a = QByteArray::fromHex("0108");
    const QByteArray b = QByteArray::fromHex("01c0db");
    QTest::newRow("one frame") << QByteArray::fromHex("c00108c0") << QList<QByteArray>{a} << 0;
    QTest::newRow("escapes undone") << QByteArray::fromHex("c001dbdcdbddc0") << QList<QByteArray>{b} << 0;
    QTest::newRow("boot log before the first frame is dropped")
        << QByteArray("ESP-ROM:esp32c3\r\nwaiting for download\r\n") + QByteArray::fromHex("c00108c0") << QList<QByteArray>{a} << 0;
    QTest::newRow("empty frames skipped (after a baud change)")
        << QByteArray::fromHex("c00108c0c0c0c0c0") << QList<QByteArray>{a} << 0;
    // DB must be followed by DC or DD. Here 01 follows, so the frame counts as rejected and
    // decoding recovers at the next delimiter.
    QTest::newRow("bad escape costs its own frame only")
        << QByteArray::fromHex("c001db01c0c00108c0") << QList<QByteArray>{a} << 1;
    // Unlike the boot log above, this text comes after a C0, so the decoder has to take it for a
    // frame. Turning it down is left to parseReply.
    QTest::newRow("text between frames becomes a junk frame")
        << QByteArray::fromHex("c00108c0") + QByteArray("rst:0x1") + QByteArray::fromHex("c00108c0")
        << QList<QByteArray>{a, QByteArray("rst:0x1"), a} << 0;
    QTest::newRow("unfinished frame waits") << QByteArray::fromHex("c00108") << QList<QByteArray>{} << 0;
    // One byte over kMaxFrame is enough for a rejection, and the frame after it must still come
    // through.
    QTest::newRow("oversized frame rejected")
        << QByteArray(1, '\xC0') + QByteArray(slip::Decoder::kMaxFrame + 1, 'x') + QByteArray::fromHex("c00108c0")
        << QList<QByteArray>{a} << 1;
}

void TestEngineFraming::decoderSplitsAStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, rejected);
    slip::Decoder decoder;
    std::vector<QByteArray> out;
    decoder.feed(stream, out);
    QCOMPARE(QList<QByteArray>(out.begin(), out.end()), frames);
    QCOMPARE(decoder.rejectedFrames(), rejected);
}

void TestEngineFraming::decoderSurvivesPiecewiseFeeding()
{
    // Each DB is sent as a pair, so feeding single bytes splits every escape and the decoder has
    // to remember a pending DB between calls.
    const QByteArray packet = QByteArray::fromHex("01c0dbc0ff00") + QByteArray(300, '\xDB');
    const QByteArray stream = slip::encode(packet) + slip::encode(packet);
    slip::Decoder decoder;
    std::vector<QByteArray> out;
    for (const char byte : stream)
        decoder.feed(QByteArray(1, byte), out);
    QCOMPARE(out.size(), std::size_t{2});
    QCOMPARE(out[0], packet);
    QCOMPARE(out[1], packet);
}

void TestEngineFraming::commandPacketLayout()
{
    // Direction 00, op 11, length 0003 and check word 0000005A, both low byte first: eight header
    // bytes, then the body.
    const QByteArray packet = protocol::command(protocol::Op::FlashDeflData, QByteArray::fromHex("aabbcc"), 0x5A);
    QCOMPARE(packet, QByteArray::fromHex("001103005a000000aabbcc"));
    QCOMPARE(protocol::words({0x1800, 1}), QByteArray::fromHex("0018000001000000"));
    // The offset counts bytes, not words, and need not be aligned: bytes 1 to 4 are 07 12 20 00.
    QCOMPARE(protocol::readWord(QByteArray::fromHex("ff0712200000"), 1), 0x00201207u);
}

void TestEngineFraming::checksumIsSeededXor()
{
    QCOMPARE(protocol::checksum({}), std::uint8_t{0xEF});
    QCOMPARE(protocol::checksum(QByteArray::fromHex("efff")), std::uint8_t{0xFF});
    // The five bytes XOR to 1F, and EF ^ 1F is F0. With no data the seed EF itself comes back.
    QCOMPARE(protocol::checksum(QByteArray::fromHex("0102040810")), std::uint8_t{0xEF ^ 0x1F});
}

void TestEngineFraming::parseReply_data()
{
    // A valid frame is 01, op, two length bytes, a four-byte value, the payload if there is one,
    // then four status bytes. The length counts payload and status together: 4 without a payload,
    // 6 with "ab".
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint32>("value");
    QTest::newRow("read_reg") << QByteArray::fromHex("010a0400efbeadde00000000") << true << true << QByteArray() << 0xDEADBEEFu;
    QTest::newRow("stale error byte after success is still ok")
        << QByteArray::fromHex("011104000000000000053937") << true << true << QByteArray() << 0u;
    // A refusal is still a well-formed reply: it parses, and only ok() turns false.
    QTest::newRow("failure") << QByteArray::fromHex("011004000000000001050000") << true << false << QByteArray() << 0u;
    QTest::newRow("md5 payload before the status")
        << QByteArray::fromHex("0113060000000000616200000000") << true << true << QByteArray("ab") << 0u;
    QTest::newRow("request direction") << QByteArray::fromHex("000a0400efbeadde00000000") << false << false << QByteArray() << 0u;
    // Four bytes follow the value, so 5 and 3 both mismatch. The "no room" row has a matching
    // length of 2 but cannot hold four status bytes.
    QTest::newRow("length too long") << QByteArray::fromHex("010a0500efbeadde00000000") << false << false << QByteArray() << 0u;
    QTest::newRow("length too short") << QByteArray::fromHex("010a0300efbeadde00000000") << false << false << QByteArray() << 0u;
    QTest::newRow("no room for status bytes") << QByteArray::fromHex("010a0200efbeadde0000") << false << false << QByteArray() << 0u;
    QTest::newRow("status neither 0 nor 1: flipped on the line")
        << QByteArray::fromHex("011004000000000080076535") << false << false << QByteArray() << 0u;
    QTest::newRow("boot log line") << QByteArray("rst:0x1 (POWERON)") << false << false << QByteArray() << 0u;
}

void TestEngineFraming::parseReply()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QFETCH(bool, ok);
    QFETCH(QByteArray, payload);
    QFETCH(quint32, value);
    const auto reply = protocol::parseReply(frame);
    QCOMPARE(reply.has_value(), valid);
    // Rows that expect no reply end here; their remaining columns are not compared.
    if (!reply)
        return;
    QCOMPARE(reply->ok(), ok);
    QCOMPARE(reply->payload, payload);
    QCOMPARE(reply->value, value);
    QCOMPARE(reply->op, static_cast<std::uint8_t>(frame.at(1)));
}

void TestEngineFraming::failureShowsAllStatusBytes()
{
    const auto reply = protocol::parseReply(QByteArray::fromHex("011004000000000001050000"));
    QVERIFY(reply);
    QCOMPARE(protocol::describeFailure(*reply),
        QStringLiteral("(result was 01050000: Received message is invalid (parameters or length field is invalid))"));
}

QTEST_APPLESS_MAIN(TestEngineFraming)
#include "tst_engine_framing.moc"
