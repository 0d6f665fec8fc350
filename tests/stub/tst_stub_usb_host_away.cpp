// Our RAM flasher's USB driver when the host is not there to read: a host
// that stops reading leaves the chip's IN endpoint full, and the stub must
// keep taking requests (one bounded wait per reply, not one per byte) so the
// host that comes back finds it answering; a host that goes away in the
// middle of a write finds it ready for a fresh write when it comes back.
// Always on the chip's USB-Serial/JTAG port.

#include <QtTest>

#include "emulator_test_main.h"
#include "stub_on_emulator.h"

using namespace std::chrono_literals;
using simclient::Bytes;

namespace {

constexpr std::uint32_t kWriteOffset = 0x20000;

// SERIAL_IN_EP_DATA_FREE of EP1_CONF, from the emulator's monitor: 0 while a
// packet waits for a host that does not read. Nothing when the monitor did
// not answer.
std::optional<bool> inEndpointFree(emulator::Emulator& chip)
{
    const QString state = chip.state();
    for (const QString& line : state.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("0000000060043004:")))
            continue;
        const QStringList words = line.section(QLatin1Char(':'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool parsed = false;
        const uint ep1Conf = words.value(0).toUInt(&parsed, 16);
        if (parsed)
            return (ep1Conf & 0x2u) != 0;
    }
    return std::nullopt;
}

Bytes readChipIdRequest()
{
    return simclient::encodeStubCommand(simclient::stubop::kReadReg, simclient::words({0x40000010}));
}

// Sends READ_REG requests without reading any reply until the chip's IN
// endpoint holds a packet the host does not take; false when it never does.
// Small batches near the end keep the stub's backlog at that point small.
bool sendUntilInEndpointFull(emulator::Emulator& chip, simclient::RomClient& line)
{
    const Bytes request = readChipIdRequest();
    constexpr int kFirstBatch = 800; // replies well within what a pty holds
    constexpr int kBatch = 10;
    constexpr int kMostRequests = 20000; // far more replies than a pty holds
    for (int sent = 0; sent < kMostRequests;) {
        const int batch = sent == 0 ? kFirstBatch : kBatch;
        for (int i = 0; i < batch; ++i) {
            if (!line.writeRaw(request))
                return false;
        }
        sent += batch;
        if (inEndpointFree(chip) == false)
            return true;
    }
    return false;
}

Bytes syncBodyBytes()
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return body;
}

void verifyLanded(const emulator::Emulator& chip, const Bytes& image)
{
    const QByteArray flash = chip.flashFile();
    QCOMPARE(flash.mid(kWriteOffset, static_cast<qsizetype>(image.size())), stubtest::asQBytes(image));
}

} // namespace

class StubUsbHostAwayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { script_ = *emulator::findScript(); }

    // The host fills the chip's IN endpoint and sends more requests while
    // still not reading. The stub takes them at one bounded wait per reply
    // (about a tenth of a second), not one per byte (over a second for a
    // READ_REG reply): after the pause below it has dropped their replies
    // whole, so few come late once the host reads again. It answers at once
    // then, and a write lands byte-exact.
    void hostThatStopsReading()
    {
        emulator::Emulator chip(script_, {}, {}, emulator::Link::UsbSerialJtag);
        const auto started = stubtest::startStub(chip);
        QVERIFY2(started.failure.empty(), started.failure.c_str());
        simclient::RomClient& line = *started.line;
        simclient::StubClient stub(line);

        QVERIFY2(sendUntilInEndpointFull(chip, line), "the IN endpoint never stayed full");
        constexpr int kUnread = 20;
        const Bytes request = readChipIdRequest();
        for (int i = 0; i < kUnread; ++i)
            QVERIFY(line.writeRaw(request));
        // Several times what a bounded wait per reply needs for these and
        // the batch before them; a wait per byte gets through about ten.
        QThread::msleep(15000);
        QCOMPARE(inEndpointFree(chip), std::optional<bool>(false));

        line.flushInput();
        const Bytes sync = syncBodyBytes();
        QVERIFY(line.sendCommand(simclient::stubop::kSync, sync,
                                 simclient::stubRequestCrc(simclient::stubop::kSync, sync)));
        std::optional<simclient::Reply> answer;
        int late = 0;
        while (auto frame = line.readFrame(15s)) {
            if (frame->wellFormed() && frame->opcode == simclient::stubop::kSync) {
                answer = frame;
                break;
            }
            ++late;
        }
        QVERIFY2(answer, "the stub did not answer SYNC once the host read again");
        QCOMPARE(answer->status(), 0);
        QVERIFY2(late < kUnread / 2, qPrintable(QStringLiteral("%1 replies came late").arg(late)));

        const Bytes image = stubtest::firmwareLikeBytes(96 * 1024, 29);
        const auto report = stub.write(kWriteOffset, image);
        QVERIFY2(report.ok, report.failure.c_str());
        QCOMPARE(stub.md5(kWriteOffset, static_cast<std::uint32_t>(image.size())),
                 std::optional<std::string>(stubtest::md5Hex(stubtest::asQBytes(image)).toStdString()));
        verifyLanded(chip, image);
    }

    // The host sends half an image and closes the port without reading the
    // acknowledgements. Opened again, the stub answers and a whole new write
    // of another image lands byte-exact.
    void hostGoneMidWrite()
    {
        emulator::Emulator chip(script_, {}, {}, emulator::Link::UsbSerialJtag);
        const auto started = stubtest::startStub(chip);
        QVERIFY2(started.failure.empty(), started.failure.c_str());
        simclient::RomClient& line = *started.line;
        simclient::StubClient stub(line);

        const Bytes first = stubtest::randomBytes(256 * 1024, 7);
        const Bytes compressed = simclient::zlibCompress(first);
        constexpr std::uint32_t kBlock = 0x8000;
        const auto blocks = static_cast<std::uint32_t>((compressed.size() + kBlock - 1) / kBlock);
        QVERIFY(blocks >= 4);
        const auto begun = stub.begin(static_cast<std::uint32_t>(first.size()), blocks, kBlock, kWriteOffset);
        QVERIFY(begun && begun->status() == 0);
        for (std::uint32_t sequence = 0; sequence < blocks / 2; ++sequence) {
            const auto payload = std::span(compressed).subspan(std::size_t{sequence} * kBlock, kBlock);
            QVERIFY(line.writeRaw(simclient::encodeStubCommand(simclient::stubop::kDeflData,
                                                               simclient::dataBlock(sequence, payload))));
        }
        line.close();
        QThread::msleep(1000);

        line.open();
        line.flushInput();
        const auto answer = stub.sync();
        QVERIFY2(answer, "the stub did not answer the host that came back");
        QCOMPARE(answer->status(), 0);

        const Bytes second = stubtest::firmwareLikeBytes(128 * 1024, 31);
        const auto report = stub.write(kWriteOffset, second);
        QVERIFY2(report.ok, report.failure.c_str());
        QCOMPARE(stub.md5(kWriteOffset, static_cast<std::uint32_t>(second.size())),
                 std::optional<std::string>(stubtest::md5Hex(stubtest::asQBytes(second)).toStdString()));
        verifyLanded(chip, second);
    }

private:
    QString script_;
};

EMULATOR_TEST_MAIN(StubUsbHostAwayTest)

#include "tst_stub_usb_host_away.moc"
