/*
 * Drives the engine against serial ports it cannot open and checks the failure text. A port that
 * does not exist and one already held open go through runEngine and must end as Fatal. Refused
 * access needs a separate probe program under another user, because the test process is root there
 * and the file mode would not stop it. The exact wording for each error code is then checked by a
 * table that opens no port.
 */
#include "engine_fixture.h"
#include "link/qt_serial_link.h"

#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;

class TestEnginePort : public QObject {
    Q_OBJECT

private slots:
    void missingPortNamesItAndGivesTheReason();
    void busyPortCannotBeOpened();
    void deniedAccessSaysPermissionError();
    void openFailureTexts_data();
    void openFailureTexts();
};

void TestEnginePort::missingPortNamesItAndGivesTheReason()
{
    // The simulator is not the target here: the chip only lends its temporary directory for the
    // image, and the engine gets the other port's name.
    SimChip chip;
    const QString path = chip.writeFile(QStringLiteral("app.bin"), QByteArray(16, 'x'));
    const QString port = QStringLiteral("/dev/ttyNO_SUCH_PORT");
    Captured captured;
    const Ending ending = runEngine(profileLine(port, path), captured);
    QCOMPARE(ending.kind, Ending::Fatal);
    const QStringList lines = ending.message.split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("Could not open /dev/ttyNO_SUCH_PORT, the port is busy or doesn't exist."));
    // The reason stands in parentheses on the second line, so a size above 2 rules out a bare
    // "()".
    QVERIFY2(lines.size() > 1 && lines.at(1).size() > 2, qPrintable(ending.message));
}

// Held open by another program: QSerialPort's lock (or the tty's exclusive
// mode) refuses a second open.
void TestEnginePort::busyPortCannotBeOpened()
{
    SimChip chip;
    // Declared after the chip, so it closes the port before the simulator goes away; it has to
    // stay open until the engine run has ended.
    QSerialPort holder(chip.port());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const QString path = chip.writeFile(QStringLiteral("app.bin"), QByteArray(16, 'x'));
    Captured captured;
    const Ending ending = runEngine(profileLine(chip.port(), path), captured);
    QCOMPARE(ending.kind, Ending::Fatal);
    QVERIFY2(ending.message.startsWith(QStringLiteral("Could not open %1").arg(chip.port())), qPrintable(ending.message));
}

// For real: an unprivileged user against a device node only root may open.
void TestEnginePort::deniedAccessSaysPermissionError()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to run the probe as another user; openFailureTexts covers the text");
    SimChip chip;
    const QByteArray device = chip.port().toLocal8Bit();
    // Mode 0600 leaves the node to its owner, so the probe's uid 65534 is refused.
    QVERIFY(::chmod(device.constData(), 0600) == 0);
    QProcess probe;
    probe.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                             QStringLiteral(OPEN_PORT_PROBE), chip.port()});
    QVERIFY(probe.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    // By convention 126 and 127 mean a command that could not be executed or found, so the probe
    // said nothing about the port.
    if (probe.exitCode() == 126 || probe.exitCode() == 127)
        QSKIP("the unprivileged user cannot run the probe here");
    QCOMPARE(probe.exitCode(), 1);
    QVERIFY2(output.startsWith(QStringLiteral("Could not open %1, the port is busy or doesn't exist.\n").arg(chip.port())),
        qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("PermissionError")), qPrintable(output));
}

void TestEnginePort::openFailureTexts_data()
{
    // The system's text is the same in each row, so the error code alone decides the
    // "PermissionError: " prefix and the hint.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("denied") << int(QSerialPort::PermissionError)
                            << QStringLiteral("Could not open COM3, the port is busy or doesn't exist.\n(PermissionError: Access is denied.)\n"
                                              "Hint: Check if the port is not used by another task");
    QTest::newRow("missing") << int(QSerialPort::DeviceNotFoundError)
                             << QStringLiteral("Could not open COM3, the port is busy or doesn't exist.\n(Access is denied.)\n"
                                               "Hint: Check if the port is correct and ESP connected");
    // Without a hint the text ends at the parenthesis, with no newline after it.
    QTest::newRow("other") << int(QSerialPort::OpenError)
                           << QStringLiteral("Could not open COM3, the port is busy or doesn't exist.\n(Access is denied.)");
}

void TestEnginePort::openFailureTexts()
{
    QFETCH(int, error);
    QFETCH(QString, expected);
    QCOMPARE(engine::describeOpenFailure(QStringLiteral("COM3"), static_cast<QSerialPort::SerialPortError>(error),
                 QStringLiteral("Access is denied.")),
        expected);
}

QTEST_GUILESS_MAIN(TestEnginePort)
#include "tst_engine_port.moc"
