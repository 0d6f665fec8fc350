// The emulator fixture itself: it comes up on a fresh erased flash with the
// ROM waiting on its pseudo-terminal, goes away when stopped, reports a silent
// attempt once with the emulator's state and never reruns it, and a test
// without the emulator ends as skipped with one line.

#include <QProcess>
#include <QtTest>

#include <csignal>

#include "emulator_test_main.h"
#include "simclient/rom_client.h"

using namespace std::chrono_literals;

class EmulatorFixtureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { script_ = *emulator::findScript(); }
    void startsOnErasedFlashAndAnswers();
    void startsFromAnInitImage();
    void silentAttemptIsReportedWithStateNotRerun();
    void missingEmulatorIsOneSkipLine_data();
    void missingEmulatorIsOneSkipLine();

private:
    QString script_;
};

void EmulatorFixtureTest::startsOnErasedFlashAndAnswers()
{
    emulator::Emulator chip(script_);
    QVERIFY(QFile::exists(QString::fromStdString(chip.devicePath())));
    {
        simclient::RomClient client(chip.devicePath());
        const std::string banner = client.readUntil("waiting for download\r\n", 10s);
        QVERIFY2(banner.find("ESP-ROM:esp32c3-api1-20210207") != std::string::npos, banner.c_str());
        const auto synced = client.sync();
        QVERIFY(synced);
        QCOMPARE(synced->value, 0x20120707u);
    }
    const QByteArray flash = chip.flashFile();
    QCOMPARE(flash.size(), 4 << 20);
    QCOMPARE(flash.count('\xFF'), flash.size());

    chip.stop();
    QVERIFY(!QFile::exists(QString::fromStdString(chip.devicePath())));
    QCOMPARE(chip.flashFile().size(), 4 << 20); // still readable after the emulator ended
}

void EmulatorFixtureTest::startsFromAnInitImage()
{
    QTemporaryDir dir;
    QFile init(dir.filePath("init.bin"));
    QVERIFY(init.open(QIODevice::WriteOnly));
    QByteArray content(4 << 20, '\xFF');
    content.replace(0x1000, 5, "hello");
    init.write(content);
    init.close();

    emulator::Emulator chip(script_, init.fileName());
    simclient::RomClient client(chip.devicePath());
    client.readUntil("waiting for download\r\n", 10s);
    QVERIFY(client.sync());
    while (client.readFrame(300ms)) {
    }
    QVERIFY(client.command(0x0D, simclient::words({0, 0})));
    // "hello" then 4091 bytes of 0xFF, as the ROM hashes it from its flash.
    const QByteArray expected = QCryptographicHash::hash(content.mid(0x1000, 0x1000), QCryptographicHash::Md5).toHex();
    const auto md5 = client.flashMd5(0x1000, 0x1000);
    QVERIFY(md5);
    QCOMPARE(QByteArray::fromStdString(*md5), expected);
}

void EmulatorFixtureTest::silentAttemptIsReportedWithStateNotRerun()
{
    // Runs itself with only this case, so its output can be read.
    if (qEnvironmentVariableIsSet("FIXTURE_SILENCE_CHILD")) {
        int attempts = 0;
        const auto result = emulator::runReportingSilence(script_, "a case", [&](emulator::Emulator& chip) {
            ++attempts;
            // A chip the host stopped talking to in the middle: the ROM waits
            // for SYNC, the CPU in its idle loop.
            simclient::RomClient client(chip.devicePath());
            client.readUntil("waiting for download\r\n", 10s);
            return emulator::Attempt::FellSilent;
        });
        QCOMPARE(attempts, 1);
        QCOMPARE(result, emulator::Attempt::FellSilent);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FIXTURE_SILENCE_CHILD", "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"silentAttemptIsReportedWithStateNotRerun"});
    QVERIFY(child.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QCOMPARE(output.count("fell silent"), 1);
    QVERIFY(output.contains("SILENT: a case: the emulated chip fell silent with no fault injected"));
    // What the emulator's README asks for of a silence: the CPU's pc, mip and
    // mie, and UART0's interrupt and status registers (FIFO count).
    for (const char* shown : {"pc ", "mip ", "mie ", "0000000060000004:", "0000000060000014:", "0000000060043004:"})
        QVERIFY2(output.contains(QLatin1String(shown)), qPrintable(QStringLiteral("%1 missing in:\n%2").arg(shown, output)));
}

void EmulatorFixtureTest::missingEmulatorIsOneSkipLine_data()
{
    QTest::addColumn<QString>("pointsTo");
    QTest::newRow("a missing file") << "/nonexistent/esp32c3-qemu";
    QTest::newRow("a directory") << QDir::tempPath();
    QTest::newRow("empty") << "";
}

void EmulatorFixtureTest::missingEmulatorIsOneSkipLine()
{
    QFETCH(QString, pointsTo);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ESP32C3_QEMU", pointsTo);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), emulator::kSkipReturnCode);
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    QCOMPARE(output.count('\n'), 1);
    QVERIFY(output.startsWith("SKIP: the ESP32-C3 emulator is missing; set ESP32C3_QEMU"));
}

EMULATOR_TEST_MAIN(EmulatorFixtureTest)
#include "tst_emulator_fixture.moc"
