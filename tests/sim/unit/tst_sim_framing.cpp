// SLIP framing and packet layout of the simulator, checked against the
// independent client encoder where both sides meet.

#include <QtTest>

#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/line/busy_receiver.h"
#include "esp32c3sim/line/slip.h"
#include "simclient/rom_client.h"

using namespace esp32c3sim;
using Bytes = std::vector<std::uint8_t>;
// Checks how bytes on the serial line become frames, how frames become requests, and how responses
// become bytes again. Streams go through SlipDecoder, which appends finished frames to the
// caller's list and keeps its state between feeds; a frame can then be handed to parseRequest.
// Expected bytes are mostly written out by hand, while one test takes its input from the client's
// own encoder. A separate table covers how many arriving bytes survive while the flasher is busy.
// The metatype declarations let the byte vectors travel through the test data tables.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::vector<Bytes>)

class SlipAndPacketTest : public QObject {
    Q_OBJECT

private slots:
    void decoderSplitsStream_data();
    void decoderSplitsStream();
    void decoderHandlesBytesSplitAcrossFeeds();
    void garbledLineLosesTheOpenFrame();
    void busyFlasherKeepsWhatItsReceiverHolds_data();
    void busyFlasherKeepsWhatItsReceiverHolds();
    void encoderEscapesAndDecoderRestores();
    void clientCommandParsesIntoRequest();
    void responseCarriesRomStatusBytes();
    void nonCommandFramesAreIgnored();
    void checksumSeedsWithEF();
};

void SlipAndPacketTest::decoderSplitsStream_data()
{
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<std::vector<Bytes>>("frames");
    QTest::addColumn<int>("discarded");

    QTest::newRow("one frame") << Bytes{0xC0, 1, 2, 3, 0xC0} << std::vector<Bytes>{{1, 2, 3}} << 0;
    // Bytes before the first delimiter belong to no frame, so they vanish without raising the
    // discard count, even the stray 0xDB.
    QTest::newRow("noise before first delimiter")
        << Bytes{'x', 'y', 0xDB, 0xC0, 5, 0xC0} << std::vector<Bytes>{{5}} << 0;
    QTest::newRow("escapes for C0 and DB")
        << Bytes{0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0} << std::vector<Bytes>{{0xC0, 0xDB}} << 0;
    QTest::newRow("empty frames skipped") << Bytes{0xC0, 0xC0, 0xC0, 7, 0xC0} << std::vector<Bytes>{{7}} << 0;
    // A single 0xC0 both closes the frame with 1 and opens the one with 2.
    QTest::newRow("shared delimiter") << Bytes{0xC0, 1, 0xC0, 2, 0xC0} << std::vector<Bytes>{{1}, {2}} << 0;
    // 0xDB may only be followed by 0xDC or 0xDD. The 2 after the bad pair goes with its frame, and
    // the next delimiter brings the decoder back in step.
    QTest::newRow("invalid escape drops only its frame")
        << Bytes{0xC0, 1, 0xDB, 0x01, 2, 0xC0, 0xC0, 9, 0xC0} << std::vector<Bytes>{{9}} << 1;
    // The delimiter spoils the pending escape but still counts as a delimiter, so the 4 after it
    // arrives as a frame.
    QTest::newRow("escape cut by delimiter") << Bytes{0xC0, 1, 0xDB, 0xC0, 4, 0xC0} << std::vector<Bytes>{{4}} << 1;
    // Nine bytes against the limit of 8 that decoderSplitsStream gives its decoder.
    QTest::newRow("oversized frame dropped")
        << Bytes{0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC0, 3, 0xC0} << std::vector<Bytes>{{3}} << 1;
}

namespace {

// A 46-byte SYNC probe as the host frames it.
Bytes syncProbe()
{
    // The length field 0x0024 is 36: the four bytes 07 07 12 20 and the 32 bytes of 0x55. None of
    // the contents is 0xC0 or 0xDB, so the probe needs no escapes and its size on the line stays
    // 46.
    Bytes probe{0xC0, 0x00, 0x08, 0x24, 0x00, 0, 0, 0, 0, 0x07, 0x07, 0x12, 0x20};
    probe.insert(probe.end(), 32, 0x55);
    probe.push_back(0xC0);
    return probe;
}

Bytes repeated(const Bytes& bytes, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

} // namespace

// With no spare buffer only the 128-byte FIFO holds data. A free spare buffer first takes bytes up
// to the end of one frame, and the FIFO takes up to 128 of what follows.
void SlipAndPacketTest::busyFlasherKeepsWhatItsReceiverHolds_data()
{
    QTest::addColumn<Bytes>("arrived");
    QTest::addColumn<bool>("spareBufferFree");
    QTest::addColumn<bool>("midFrame");
    QTest::addColumn<int>("kept");

    QTest::newRow("two probes fit the FIFO") << repeated(syncProbe(), 2) << false << false << 92;
    // Three probes are 138 bytes, 10 more than fit.
    QTest::newRow("the third overflows it") << repeated(syncProbe(), 3) << false << false << 128;
    // The first probe's 46 bytes go to the spare buffer, and 128 of the remaining 138 fit the
    // FIFO.
    QTest::newRow("a spare buffer takes one frame first") << repeated(syncProbe(), 4) << true << false << 46 + 128;
    QTest::newRow("spare buffer, three probes fit") << repeated(syncProbe(), 3) << true << false << 138;
    // With no delimiter no frame ever ends, so nothing is left to the FIFO and its limit does not
    // apply.
    QTest::newRow("no whole frame: the buffer takes all")
        << Bytes(300, 0x55) << true << false << 300;
    // The frame already open is finished in the spare buffer by its first byte.
    QTest::newRow("open frame closed by the first delimiter") << repeated(syncProbe(), 4) << true << true << 1 + 128;
}

void SlipAndPacketTest::busyFlasherKeepsWhatItsReceiverHolds()
{
    QFETCH(Bytes, arrived);
    QFETCH(bool, spareBufferFree);
    QFETCH(bool, midFrame);
    QFETCH(int, kept);

    SlipDecoder decoder(64);
    std::vector<Frame> before;
    // Leaves the decoder inside an open frame, so the first 0xC0 to arrive closes that frame
    // instead of opening a new one.
    if (midFrame)
        decoder.feed(Bytes{0xC0, 0x00, 0x08}, before);
    QCOMPARE(static_cast<int>(bytesKeptWhileBusy(decoder, spareBufferFree, arrived)), kept);
}

void SlipAndPacketTest::decoderSplitsStream()
{
    QFETCH(Bytes, stream);
    QFETCH(std::vector<Bytes>, frames);
    QFETCH(int, discarded);

    // The small limit is what makes the oversized row overflow; the frames in the other rows stay
    // below it.
    SlipDecoder decoder(8);
    std::vector<Frame> got;
    decoder.feed(stream, got);
    QCOMPARE(got, frames);
    QCOMPARE(static_cast<int>(decoder.discardedFrames()), discarded);
}

void SlipAndPacketTest::decoderHandlesBytesSplitAcrossFeeds()
{
    const Bytes stream{0xC0, 0x10, 0xDB, 0xDC, 0x20, 0xDB, 0xDD, 0xC0};
    SlipDecoder decoder(64);
    std::vector<Frame> got;
    // One byte per call puts 0xDB and the byte that completes it in different feeds, so the
    // decoder has to remember a pending escape as well as the partial frame.
    for (std::uint8_t byte : stream)
        decoder.feed(std::span(&byte, 1), got);
    QCOMPARE(got, (std::vector<Bytes>{{0x10, 0xC0, 0x20, 0xDB}}));
}

// Bytes at the wrong line rate: the frame they fell into is lost, and so is
// anything up to the next delimiter; the frame after that is whole.
void SlipAndPacketTest::garbledLineLosesTheOpenFrame()
{
    SlipDecoder decoder(64);
    std::vector<Frame> got;
    // Leaves a frame open for the garbling to hit. The 3 that follows is skipped up to the next
    // 0xC0, which then opens the frame with 4.
    decoder.feed(Bytes{0xC0, 1, 2}, got);
    decoder.garbled();
    decoder.feed(Bytes{3, 0xC0, 4, 0xC0}, got);
    QCOMPARE(got, (std::vector<Bytes>{{4}}));
    QCOMPARE(decoder.discardedFrames(), std::size_t{1});

    // This time the last frame was already delivered, so it stays in the list; only the 5 before
    // the next delimiter is lost.
    decoder.garbled();
    decoder.feed(Bytes{5, 0xC0, 6, 0xC0}, got);
    QCOMPARE(got, (std::vector<Bytes>{{4}, {6}}));
}

void SlipAndPacketTest::encoderEscapesAndDecoderRestores()
{
    // Holds both special bytes and also 0xDC and 0xDD, which mean something only after 0xDB and so
    // go out unescaped. Four escapes and two delimiters turn 7 bytes into 13.
    const Bytes packet{0xC0, 0x00, 0xDB, 0xDC, 0xDD, 0xC0, 0xDB};
    const Bytes wire = slipEncode(packet);
    QCOMPARE(wire, (Bytes{0xC0, 0xDB, 0xDC, 0x00, 0xDB, 0xDD, 0xDC, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));

    SlipDecoder decoder(64);
    std::vector<Frame> got;
    decoder.feed(wire, got);
    QCOMPARE(got, std::vector<Bytes>{packet});
}

void SlipAndPacketTest::clientCommandParsesIntoRequest()
{
    // Data and checksum both contain 0xC0 and 0xDB, so escaping has to work in the header as well
    // as in the payload.
    const Bytes data{0xC0, 0xDB, 1, 2};
    SlipDecoder decoder(64);
    std::vector<Frame> frames;
    decoder.feed(simclient::encodeCommand(0x11, data, 0xC0DB), frames);
    QCOMPARE(frames.size(), std::size_t{1});

    const auto request = parseRequest(frames.front());
    QVERIFY(request);
    QCOMPARE(request->opcode, std::uint8_t{0x11});
    // The length counts the data before escaping: 4, although these bytes take 6 on the line.
    QCOMPARE(request->declaredLength, std::uint16_t{4});
    QCOMPARE(request->checksum, std::uint32_t{0xC0DB});
    QCOMPARE(request->data, data);
}

void SlipAndPacketTest::responseCarriesRomStatusBytes()
{
    // The length field is 6, two payload bytes plus four status bytes, and the 32-bit value goes
    // out lowest byte first.
    const Response ok{0x13, 0x11223344, {'a', 'b'}, RomError::None, {}};
    QCOMPARE(encodeResponse(ok), (Bytes{0x01, 0x13, 0x06, 0x00, 0x44, 0x33, 0x22, 0x11, 'a', 'b', 0, 0, 0, 0}));

    // Status byte 0 follows the outcome; the rest go out as the ROM left them.
    const Response failed{0x03, 0, {}, RomError::InvalidCrc, {0x07, 0x39, 0x37}};
    QCOMPARE(encodeResponse(failed), (Bytes{0x01, 0x03, 0x04, 0x00, 0, 0, 0, 0, 1, 0x07, 0x39, 0x37}));
    // A success may carry a leftover 0x05 in the second status byte, so only the first one tells
    // whether the command worked.
    const Response staleOk{0x11, 0, {}, RomError::None, {0x05, 0, 0}};
    QCOMPARE(encodeResponse(staleOk), (Bytes{0x01, 0x11, 0x04, 0x00, 0, 0, 0, 0, 0, 0x05, 0, 0}));
}

// A request needs the full 8-byte header and a first byte of 0x00; data may be absent. Frames that
// fail this give an empty result, not an exception.
void SlipAndPacketTest::nonCommandFramesAreIgnored()
{
    QVERIFY(!parseRequest(Bytes{0x00, 0x08, 0x00, 0x00, 0, 0, 0}));            // short header
    QVERIFY(!parseRequest(Bytes{0x01, 0x08, 0x00, 0x00, 0, 0, 0, 0}));         // a reply
    QVERIFY(parseRequest(Bytes{0x00, 0x08, 0x00, 0x00, 0, 0, 0, 0}).has_value()); // empty command
}

void SlipAndPacketTest::checksumSeedsWithEF()
{
    // No data leaves the seed itself. Each byte is then XORed in: EF ^ EF = 00, and 01 ^ 02 ^ 04 =
    // 07 gives EF ^ 07 = E8.
    QCOMPARE(dataChecksum({}), std::uint8_t{0xEF});
    QCOMPARE(dataChecksum(Bytes{0xEF}), std::uint8_t{0x00});
    QCOMPARE(dataChecksum(Bytes{0x01, 0x02, 0x04}), std::uint8_t{0xEF ^ 0x07});
}

QTEST_GUILESS_MAIN(SlipAndPacketTest)
#include "tst_sim_framing.moc"
