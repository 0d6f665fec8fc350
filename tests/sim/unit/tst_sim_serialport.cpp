// Qt's QSerialPort on the simulator's pty: the rates it sets, standard or
// not, are the rates the simulator reads, and a whole baud change through it
// works. The flashing engine talks to the chip through QSerialPort.

#include <QSerialPort>
#include <QtTest>

#include "esp32c3sim/line/pty_port.h"
#include "sim_fixture.h"

using namespace simtest;
using simclient::words;

namespace {

// READ_REG(0x40001000) answered with the C3's magic 0x1B31506F: no byte needs
// escaping, so the reply is exactly these bytes on the wire.
const QByteArray kMagicReply = QByteArray::fromHex("c0010a04006f50311b00000000c0");

QByteArray asWire(const simclient::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Everything read until `needle` shows up or the time is over.
QByteArray readUntil(QSerialPort& port, const QByteArray& needle, std::chrono::milliseconds timeout)
{
    QByteArray received;
    QDeadlineTimer deadline(timeout);
    while (!received.contains(needle) && !deadline.hasExpired()) {
        if (port.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            received += port.readAll();
    }
    return received;
}

bool send(QSerialPort& port, std::uint8_t opcode, const simclient::Bytes& data)
{
    const QByteArray wire = asWire(simclient::encodeCommand(opcode, data));
    return port.write(wire) == wire.size() && port.waitForBytesWritten(5000);
}

bool openAt(QSerialPort& port, const std::string& device, qint32 baud)
{
    port.setPortName(QString::fromStdString(device));
    // QSerialPort applies its configured rate (9600 unless told) on open.
    return port.setBaudRate(baud) && port.open(QIODevice::ReadWrite);
}

} // namespace

class SerialPortTest : public QObject {
    Q_OBJECT

private slots:
    void ratesReachTheSimulator_data();
    void ratesReachTheSimulator();
    void baudChangeThroughQSerialPort();
};

void SerialPortTest::ratesReachTheSimulator_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::newRow("115200") << 115200;
    QTest::newRow("1500000") << 1500000;
    QTest::newRow("921600") << 921600;
    QTest::newRow("250000 (no Bxxx constant)") << 250000;
}

void SerialPortTest::ratesReachTheSimulator()
{
    QFETCH(qint32, baud);
    esp32c3sim::PtyPort pty;
    QSerialPort port;
    QVERIFY2(openAt(port, pty.devicePath(), 115200), qPrintable(port.errorString()));
    QCOMPARE(pty.hostBaud(), std::optional<std::uint32_t>(115200));
    QVERIFY2(port.setBaudRate(baud), qPrintable(port.errorString()));
    QCOMPARE(pty.hostBaud(), std::optional<std::uint32_t>(static_cast<std::uint32_t>(baud)));
    QVERIFY(port.setBaudRate(115200));
    QCOMPARE(pty.hostBaud(), std::optional<std::uint32_t>(115200));
}

// Sync at 115200, CHANGE_BAUDRATE to 1500000, then the port follows and the
// chip answers; back at 115200 the chip no longer hears the host.
void SerialPortTest::baudChangeThroughQSerialPort()
{
    RunningSim sim;
    QSerialPort port;
    QVERIFY2(openAt(port, sim.devicePath(), 115200), qPrintable(port.errorString()));
    QVERIFY(readUntil(port, "waiting for download", 5s).contains("waiting for download"));

    simclient::Bytes syncBody{0x07, 0x07, 0x12, 0x20};
    syncBody.insert(syncBody.end(), 32, 0x55);
    QVERIFY(send(port, 0x08, syncBody));
    QVERIFY(!readUntil(port, QByteArray::fromHex("c00108"), 5s).isEmpty());
    readUntil(port, "never", 300ms);

    QVERIFY(send(port, 0x0F, words({1500000, 0})));
    QVERIFY(readUntil(port, QByteArray::fromHex("c0010f0400"), 5s).contains(QByteArray::fromHex("c0010f0400")));
    QVERIFY(port.setBaudRate(1500000));
    QTRY_COMPARE(sim.simulator().currentBaud(), 1500000u);

    QVERIFY(send(port, 0x0A, words({0x40001000})));
    QVERIFY(readUntil(port, kMagicReply, 5s).contains(kMagicReply));

    QVERIFY(port.setBaudRate(115200));
    QVERIFY(send(port, 0x0A, words({0x40001000})));
    QVERIFY(readUntil(port, kMagicReply, 500ms).isEmpty());
}

QTEST_GUILESS_MAIN(SerialPortTest)
#include "tst_sim_serialport.moc"
