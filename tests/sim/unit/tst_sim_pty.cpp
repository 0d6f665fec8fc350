// The simulator behind its pseudo-terminal, as a host sees it (timing off).

#include <QCryptographicHash>
#include <QtTest>

#include "sim_fixture.h"

using namespace simtest;
using simclient::words;

// Runs the whole simulator and talks to it through its device path with a client that plays the
// host. Tests that need the loader connect first, then exchange commands; several also read the
// flash file directly, which checks the result without relying on the protocol. Silence is tested
// by waiting for a frame until a timeout, so those steps take real time even with timing off.
class PtyProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void bannerThenSyncWithSevenExtraReplies();
    void slipEscapesBothWays();
    void compressedWriteLandsInFlashFile_data();
    void compressedWriteLandsInFlashFile();
    void malformedFramesAndNoise();
    void hostMayReopenThePort();
    void flashEndLeavesDownloadMode();
};

void PtyProtocolTest::bannerThenSyncWithSevenExtraReplies()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    // The banner is read first because it precedes all frames on the line.
    const std::string banner = client.readUntil("waiting for download", 5s);
    QVERIFY2(banner.starts_with("ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\n"), banner.c_str());
    QVERIFY(banner.find("rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/1))") != std::string::npos);

    const auto first = client.sync();
    QVERIFY(first);
    QCOMPARE(first->value, 0x20120707u);
    QCOMPARE(first->data, (Bytes{0, 0, 0, 0}));
    int extra = 0;
    // Reads until 500 ms pass without a frame, so an eighth extra reply would be counted and fail
    // the test as well.
    while (const auto frame = client.readFrame(500ms)) {
        QVERIFY(frame->wellFormed());
        QCOMPARE(frame->opcode, std::uint8_t{0x08});
        ++extra;
    }
    QCOMPARE(extra, 7);
}

// A register value and flash data made of 0xC0/0xDB must survive the trip in
// each direction.
void PtyProtocolTest::slipEscapesBothWays()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));

    // A register that keeps what is written to it, so the value can be read back.
    const std::uint32_t scratch = 0x600080A8;
    // The value travels as bytes C0 DB DB C0, and the read below brings the same bytes back in the
    // other direction.
    const auto written = client.command(0x09, words({scratch, 0xC0DBDBC0, 0xFFFFFFFF, 0}));
    QVERIFY(written && written->status() == 0);
    QCOMPARE(client.readRegister(scratch), std::optional<std::uint32_t>(0xC0DBDBC0));

    // SLIP sends 0xC0 as DB DC and 0xDB as DB DD, so all 1024 bytes double to 2048 on the wire.
    Bytes block(1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = i % 2 == 0 ? 0xC0 : 0xDB;
    const auto begun = client.command(0x02, words({1024, 1, 1024, 0x3000, 0}));
    QVERIFY(begun && begun->status() == 0);
    const auto data = client.dataCommand(0x03, 0, block);
    QVERIFY(data && data->status() == 0);
    // Read from the file and not over the line, so this checks the host-to-chip direction alone.
    QCOMPARE(sim.flashFile().mid(0x3000, 1024), asQByteArray(block));
}

void PtyProtocolTest::compressedWriteLandsInFlashFile_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::newRow("ROM 1 KB blocks") << 1024;
    QTest::newRow("largest blocks the ROM takes") << 0x1800;
}

void PtyProtocolTest::compressedWriteLandsInFlashFile()
{
    QFETCH(int, blockSize);
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));

    const std::uint32_t offset = 0x10000;
    // 70001 bytes do not fill a whole number of sectors: the image ends at 0x21171, inside the
    // sector that runs to 0x22000.
    const Bytes image = testImage(70001);
    QVERIFY(client.writeCompressed(offset, image, static_cast<std::size_t>(blockSize)));

    const QByteArray flash = sim.flashFile();
    QCOMPARE(flash.size(), qsizetype{4 * 1024 * 1024});
    QCOMPARE(flash.mid(offset, static_cast<qsizetype>(image.size())), asQByteArray(image));
    // Everything before and after the image must still be erased, which catches a misplaced write
    // or stray bytes at the end.
    QCOMPARE(flash.left(offset), QByteArray(offset, char(0xFF)));
    const qsizetype after = offset + static_cast<qsizetype>(image.size());
    QCOMPARE(flash.mid(after), QByteArray(flash.size() - after, char(0xFF)));

    // The chip hashes exactly the image's length, without the erased rest of the last sector.
    const auto md5 = client.flashMd5(offset, static_cast<std::uint32_t>(image.size()));
    QVERIFY(md5);
    QCOMPARE(QByteArray::fromStdString(*md5),
             QCryptographicHash::hash(asQByteArray(image), QCryptographicHash::Md5).toHex());
}

void PtyProtocolTest::malformedFramesAndNoise()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));

    // SPI_SET_PARAMS whose header says 8 data bytes; the frame carries 4.
    const Bytes lying{0xC0, 0x00, 0x0B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40, 0xC0};
    // The length field is the byte pair 08 00 after opcode 0x0B; four checksum bytes come before
    // the data.
    QVERIFY(client.writeRaw(lying));
    const auto lengthReply = client.readFrame(5s);
    QVERIFY(lengthReply && lengthReply->wellFormed());
    QCOMPARE(lengthReply->opcode, std::uint8_t{0x0B});
    QCOMPARE(lengthReply->status(), std::uint8_t{1});
    QCOMPARE(lengthReply->error(), std::uint8_t{0x05});

    // An unknown opcode is refused in a frame that names the previous command.
    QVERIFY(client.sendCommand(0x99, {}));
    const auto unknown = client.readFrame(5s);
    QVERIFY(unknown && unknown->wellFormed());
    // 0x0B comes from the refused SPI_SET_PARAMS above, so even a refused command becomes the
    // "previous" one and the order of these steps matters.
    QCOMPARE(unknown->opcode, std::uint8_t{0x0B});
    QCOMPARE(unknown->status(), std::uint8_t{1});
    QCOMPARE(unknown->error(), std::uint8_t{0x05});

    // Noise, a broken escape and a reply-direction frame get no answer; the
    // next command still does.
    QVERIFY(client.writeRaw(Bytes{'n', 'o', 'i', 's', 'e', 0xC0, 0x00, 0x0A, 0xDB, 0x07, 0xC0,
                                  0xC0, 0x01, 0x0A, 0x00, 0x00, 0, 0, 0, 0, 0xC0}));
    // In the bytes above, DB 07 is the broken escape, since only DC or DD may follow DB, and
    // direction byte 01 marks the reply frame.
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    // A late answer to any of the noise would show up here.
    QVERIFY(!client.readFrame(300ms));
}

void PtyProtocolTest::hostMayReopenThePort()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    // There is no new SYNC inside the loop: the loader has to keep its state while the host's end
    // is closed.
    for (int round = 0; round < 3; ++round) {
        client.close();
        client.open();
        client.flushInput();
        QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    }
    // The host hanging up must not be recorded as an error by the simulator.
    QVERIFY(sim.simulator().backgroundError().empty());
}

// After FLASH_END the chip runs user code: the END is answered (refused, as
// the ROM does), and then the line stays open but nothing, not even SYNC,
// gets a reply.
void PtyProtocolTest::flashEndLeavesDownloadMode()
{
    RunningSim sim;
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    const Bytes image = testImage(5000);
    QVERIFY(client.writeCompressed(0x1000, image, 1024));

    // The refusal does not keep the chip in the loader; the silence checked below follows in spite
    // of it.
    const auto ended = client.command(0x04, words({1}));
    QVERIFY(ended);
    QCOMPARE(ended->status(), std::uint8_t{1});
    QCOMPARE(ended->error(), std::uint8_t{0x06});
    QVERIFY(!client.readFrame(200ms));

    // Only sends, because no reply is expected; the wait is done by the next line.
    QVERIFY(client.sendCommand(0x0A, words({0x40001000})));
    QVERIFY(!client.readFrame(500ms));
    QVERIFY(!client.sync(500ms));
    // Rules out the other explanations for the silence: a closed port or a stopped simulator.
    QVERIFY(!client.portGone());
    QVERIFY(sim.simulator().serving());
    QCOMPARE(sim.flashFile().mid(0x1000, 5000), asQByteArray(image));
}

QTEST_GUILESS_MAIN(PtyProtocolTest)
#include "tst_sim_pty.moc"
