// The simulated chip on its own USB port (USB-Serial/JTAG): the ROM's
// transport record, no baud, USB full-speed pacing, our RAM flasher greeting
// with that link, and the reset the host's DTR/RTS sequence causes. The
// emulator has no USB: all of this is shown on the simulated chip only.

#include <QtTest>

#include "esp32c3sim/line/uart_pacer.h"
#include "esp32c3sim/rom/register_map.h"
#include "sim_fixture.h"
#include "simclient/ram_upload.h"
#include "simclient/stub_client.h"
#include "stub_image.h"

using namespace simtest;
using simclient::words;

namespace {

std::unique_ptr<esp32c3sim::Simulator> startSim(const QTemporaryDir& dir, bool usb, bool timing = false)
{
    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath("flash.bin").toStdString();
    options.timing = timing;
    options.usbSerialJtag = usb;
    auto sim = std::make_unique<esp32c3sim::Simulator>(std::move(options));
    sim->start();
    return sim;
}

bool syncRom(simclient::RomClient& client)
{
    if (client.readUntil("waiting for download", 5s).find("waiting for download") == std::string::npos
        || !client.sync())
        return false;
    while (client.readFrame(300ms)) {
    }
    return true;
}

} // namespace

class UsbSerialJtagTest : public QObject {
    Q_OBJECT

private slots:
    void romRecordsItsTransport_data();
    void romRecordsItsTransport();
    void usbPacingIgnoresTheBaud();
    void stubGreetsWithTheUsbLinkAndWrites();
    void usbResetBringsTheRomLoaderBack();
};

void UsbSerialJtagTest::romRecordsItsTransport_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<std::uint32_t>("hostBaud");
    QTest::addColumn<std::uint32_t>("transport");
    QTest::newRow("UART") << false << 115200u << 0u;
    // No baud on USB: the host's setting does not matter.
    QTest::newRow("USB-Serial/JTAG, host at 9600") << true << 9600u << 3u;
}

void UsbSerialJtagTest::romRecordsItsTransport()
{
    QFETCH(bool, usb);
    QFETCH(std::uint32_t, hostBaud);
    QFETCH(std::uint32_t, transport);
    QTemporaryDir dir;
    const auto sim = startSim(dir, usb);
    simclient::RomClient client(sim->devicePath());
    QVERIFY(client.setBaud(hostBaud));
    QVERIFY(syncRom(client));
    const auto record = client.readRegister(esp32c3sim::RegisterMap::kUartDevTransportWord);
    QVERIFY(record);
    QCOMPARE(*record & 0xFF, transport);
    QCOMPARE(client.readRegister(esp32c3sim::RegisterMap::kUartDevBaud), std::optional<std::uint32_t>(115200));
}

// The model's arithmetic: USB full speed whatever the rate, the line rate
// otherwise.
void UsbSerialJtagTest::usbPacingIgnoresTheBaud()
{
    const esp32c3sim::SteadyClock::time_point start{};
    esp32c3sim::UartPacer usb(true, 115200, true);
    const auto usbDone = usb.transmitted(start, 1216000);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(usbDone - start).count(), 1000);
    usb.setBaud(9600);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(usb.transmitted(usbDone, 1216) - usbDone).count(), 1);
    esp32c3sim::UartPacer uart(true, 1500000);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(uart.transmitted(start, 150000) - start).count(), 1000);
}

void UsbSerialJtagTest::stubGreetsWithTheUsbLinkAndWrites()
{
    QTemporaryDir dir;
    const auto sim = startSim(dir, true, true);
    simclient::RomClient client(sim->devicePath());
    QVERIFY(syncRom(client));
    const auto uploaded = simclient::uploadStub(client, stub::flasherImage());
    QVERIFY2(uploaded.greeting, uploaded.failure.c_str());
    QCOMPARE(uploaded.greeting->link, 3u);

    Bytes image = testImage(0x20000);
    simclient::StubClient stub(client);
    const auto report = stub.write(0x40000, image);
    QVERIFY2(report.ok, report.failure.c_str());
    QFile file(dir.filePath("flash.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().mid(0x40000, 0x20000), asQByteArray(image));
}

// The stub runs, the host resets the chip through the USB peripheral: the
// banner with the USB reset cause, and the ROM loader answers again.
void UsbSerialJtagTest::usbResetBringsTheRomLoaderBack()
{
    QTemporaryDir dir;
    const auto sim = startSim(dir, true);
    simclient::RomClient client(sim->devicePath());
    QVERIFY(syncRom(client));
    QVERIFY(simclient::uploadStub(client, stub::flasherImage()).greeting);
    const auto stubSync = simclient::StubClient(client).sync();
    QVERIFY(stubSync && stubSync->value == 0);

    sim->resetFromUsb();
    const std::string banner = client.readUntil("waiting for download", 5s);
    QVERIFY2(banner.find("rst:0x15 (USB_UART_CHIP_RESET)") != std::string::npos, banner.c_str());
    const auto romSync = client.sync();
    QVERIFY(romSync);
    QCOMPARE(romSync->value, 0x20120707u);
}

QTEST_GUILESS_MAIN(UsbSerialJtagTest)
#include "tst_sim_usb_jtag.moc"
