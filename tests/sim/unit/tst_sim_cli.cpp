// The esp32c3-sim executable: argument handling, the first output line, clean
// exit on SIGTERM, the trace file, --init and faults given on the command line.

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "sim_fixture.h"
#include "esp32c3sim/sim_options.h"

using namespace simtest;
using simclient::words;

namespace {

// Starts the executable and reads the device path from its first line.
class SimProcess {
public:
    // Blocks until the program has printed a whole line or has ended. If it fails to start or
    // exits early, no usable path is left, so a test notices at its first check of the path or
    // first exchange over it.
    explicit SimProcess(const QStringList& arguments)
    {
        process_.start(QStringLiteral(ESP32C3_SIM_EXECUTABLE), arguments);
        process_.waitForStarted(10000);
        // canReadLine needs a newline, so a path that arrives in two chunks is not cut short. The
        // state check ends the loop when the program exits without printing a line.
        while (!process_.canReadLine() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(10000);
        devicePath_ = QString::fromUtf8(process_.readLine()).trimmed().toStdString();
    }

    ~SimProcess()
    {
        // A failed QVERIFY returns from the test at once, so the program can still be running
        // here. After a test that waited for the exit, the state is NotRunning and nothing is
        // killed.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QProcess& process() { return process_; }
    const std::string& devicePath() const { return devicePath_; }

private:
    QProcess process_;
    std::string devicePath_;
};

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The newline after the last entry would otherwise add an empty string and upset an exact
    // count of lines.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT

private slots:
    void parsesOptions();
    void rejectsBadArguments_data();
    void rejectsBadArguments();
    void servesTracesAndExitsOnSigterm();
    void initContentsAndFaultsFromCommandLine();
    void dropAfterEndsTheProcess();

private:
    // Shared by the whole run, so each test picks file names of its own and cannot meet flash
    // contents left by another.
    QTemporaryDir dir_;
};

// Calls the parser in this process, without starting the executable. The long list moves options
// away from their defaults; the short one gives just the required flash file and pins the
// defaults.
void CliTest::parsesOptions()
{
    // Both spellings are mixed, a value as the next argument and a value after an equals sign. The
    // repeated --fault entries must add up in one plan instead of replacing each other.
    const std::vector<std::string_view> arguments{"--flash", "f.bin", "--init=i.bin", "--no-timing",
                                                  "--trace", "t.log", "--fault", "silent",
                                                  "--fault=wrong-chip", "--fault", "drop-after=4096",
                                                  "--fault", "corrupt-reply=3", "--fault", "bad-md5",
                                                  "--fault", "boot-noise", "--fault", "slow-replies=250",
                                                  "--fault", "refuse-baud", "--fault", "lost-reply=7",
                                                  "--fault", "program-fail=2", "--fault", "stub-silent",
                                                  "--fault", "flash-status-ff",
                                                  "--fault", "lose-reply-to=11:2", "--fault", "corrupt-command=11:5",
                                                  "--fault", "garble-above=921600", "--fault", "garble-after=65536", "--fault", "garble-every=1", "--fault", "garble-seed=7",
                                                  "--usb-serial-jtag", "--latency", "4", "--flash-id", "ef4015"};
    const auto parsed = esp32c3sim::parseCommandLine(arguments);
    QVERIFY2(parsed.options, parsed.error.c_str());
    const auto& options = *parsed.options;
    QCOMPARE(options.flashFile, std::filesystem::path("f.bin"));
    QCOMPARE(options.initialFlash, std::optional<std::filesystem::path>("i.bin"));
    QCOMPARE(options.traceFile, std::optional<std::filesystem::path>("t.log"));
    QVERIFY(!options.timing);
    QVERIFY(options.faults.silent && options.faults.wrongChip && options.faults.badMd5);
    QVERIFY(options.faults.bootNoise && options.faults.refuseBaudChange);
    QCOMPARE(options.faults.dropAfterFlashBytes, std::optional<std::uint64_t>(4096));
    QCOMPARE(options.faults.corruptReply, std::optional<std::uint64_t>(3));
    QCOMPARE(options.faults.replyDelay, std::chrono::milliseconds(250));
    QCOMPARE(options.faults.lostReply, std::optional<std::uint64_t>(7));
    QCOMPARE(options.faults.programFailBlock, std::optional<std::uint64_t>(2));
    QVERIFY(options.faults.stubSilent && options.usbSerialJtag);
    QVERIFY(options.faults.flashState == esp32c3sim::FaultPlan::FlashState::StatusStuck);
    QCOMPARE(options.faults.garbleAboveBaud, std::optional<std::uint32_t>(921600));
    QCOMPARE(options.faults.garbleAfterBytes, std::uint64_t{65536});
    QCOMPARE(options.faults.garbleBytesPerFlip, 1u);
    QCOMPARE(options.faults.garbleSeed, std::uint64_t{7});
    QCOMPARE(options.latency, std::chrono::milliseconds(4));
    QCOMPARE(options.faults.flashId, std::optional<std::uint32_t>(0xEF4015));
    using OpcodeFault = esp32c3sim::FaultPlan::OpcodeFault;
    // Opcode faults form a list in command-line order. In lose-reply-to=11:2 the part before the
    // colon is hexadecimal, so 11 becomes opcode 0x11 (17 in decimal), and the 2 after it lands in
    // nth.
    QCOMPARE(options.faults.opcodeFaults.size(), std::size_t{2});
    QVERIFY(options.faults.opcodeFaults[0].kind == OpcodeFault::Kind::ReplyLost);
    QCOMPARE(options.faults.opcodeFaults[0].opcode, std::uint8_t{0x11});
    QCOMPARE(options.faults.opcodeFaults[0].nth, std::uint64_t{2});
    QVERIFY(options.faults.opcodeFaults[1].kind == OpcodeFault::Kind::CommandCorrupt);
    QCOMPARE(options.faults.opcodeFaults[1].nth, std::uint64_t{5});

    const std::vector<std::string_view> minimal{"--flash", "f.bin"};
    const auto defaults = esp32c3sim::parseCommandLine(minimal);
    QVERIFY(defaults.options && defaults.options->timing && !defaults.options->traceFile);
    // The drop limit has to be unset, not zero: zero is a valid limit that ends the line at the
    // first flash data, as dropAfterEndsTheProcess shows.
    QVERIFY(!defaults.options->faults.silent && !defaults.options->faults.dropAfterFlashBytes);
    QVERIFY(!defaults.options->faults.lostReply && !defaults.options->faults.programFailBlock);
    QVERIFY(!defaults.options->faults.stubSilent && !defaults.options->usbSerialJtag);
    QVERIFY(!defaults.options->faults.garbleAboveBaud && defaults.options->faults.garbleAfterBytes == 0);
    QCOMPARE(defaults.options->faults.garbleBytesPerFlip, 1024u);
    QCOMPARE(defaults.options->faults.garbleSeed, std::uint64_t{0});
    QCOMPARE(defaults.options->latency, std::chrono::milliseconds(0));
    QVERIFY(!defaults.options->faults.flashId);
    QVERIFY(defaults.options->faults.opcodeFaults.empty());
}

// From the third row on, a valid --flash comes first, so a refusal can only be due to the argument
// under test.
void CliTest::rejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no flash file") << QStringList{"--no-timing"};
    QTest::newRow("flash without value") << QStringList{"--flash"};
    QTest::newRow("unknown option") << QStringList{"--flash", "x", "--turbo"};
    QTest::newRow("unknown fault") << QStringList{"--flash", "x", "--fault", "meltdown"};
    QTest::newRow("drop-after without count") << QStringList{"--flash", "x", "--fault", "drop-after"};
    QTest::newRow("count not a number") << QStringList{"--flash", "x", "--fault", "slow-replies=fast"};
    QTest::newRow("value on a flag fault") << QStringList{"--flash", "x", "--fault", "silent=1"};
    // Replies are counted from 1, so a zero would match none of them; it is an error instead of a
    // fault that never fires.
    QTest::newRow("corrupt-reply zero") << QStringList{"--flash", "x", "--fault", "corrupt-reply=0"};
    QTest::newRow("lost-reply zero") << QStringList{"--flash", "x", "--fault", "lost-reply=0"};
    QTest::newRow("program-fail zero") << QStringList{"--flash", "x", "--fault", "program-fail=0"};
    QTest::newRow("lose-reply-to without opcode") << QStringList{"--flash", "x", "--fault", "lose-reply-to=3"};
    QTest::newRow("lose-reply-to zero") << QStringList{"--flash", "x", "--fault", "lose-reply-to=11:0"};
    // Opcodes are read as hexadecimal: 111 is 0x111, or 273, which does not fit in a byte,
    // although decimal 111 would.
    QTest::newRow("corrupt-command opcode past a byte") << QStringList{"--flash", "x", "--fault", "corrupt-command=111:1"};
    // This is 2 to the power of 32, one more than the largest 32-bit rate; a careless narrowing
    // would turn it into 0.
    QTest::newRow("garble-above past 32 bits") << QStringList{"--flash", "x", "--fault", "garble-above=4294967296"};
    QTest::newRow("garble-every zero") << QStringList{"--flash", "x", "--fault", "garble-every=0"};
    QTest::newRow("latency not a number") << QStringList{"--flash", "x", "--latency", "2ms"};
    QTest::newRow("flash id too short") << QStringList{"--flash", "x", "--flash-id", "EF40"};
    // Six characters like a good id, so a check of the length alone would let it pass; the G has
    // to be caught.
    QTest::newRow("flash id not hex") << QStringList{"--flash", "x", "--flash-id", "EF40G5"};
}

void CliTest::rejectsBadArguments()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(QStringLiteral(ESP32C3_SIM_EXECUTABLE), arguments);
    // Arguments accepted by mistake would leave the simulator serving, and this wait would time
    // out and fail the row.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("usage: esp32c3-sim --flash PATH"));
    // The first line of standard output is taken as the device path, so a refused start must print
    // nothing there.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// The test sends exactly four commands and then finds them, in order, in the trace. A command
// added here, or to connectToRom, changes the expected line count and the indexes below.
void CliTest::servesTracesAndExitsOnSigterm()
{
    const QString trace = dir_.filePath("trace.log");
    SimProcess sim({"--flash", dir_.filePath("served.bin"), "--no-timing", "--trace", trace});
    QVERIFY2(sim.devicePath().starts_with("/dev/"), sim.devicePath().c_str());

    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(0x1B31506F));
    const Bytes block(16, 0xAB);
    // Only the arrival of a reply is checked here; its status and error are checked in the trace.
    // The payload is a 16-byte block header plus 16 data bytes, hence len=32 there.
    QVERIFY(client.command(0x03, simclient::dataBlock(0, block), 0)); // no BEGIN: refused

    // On Unix terminate() sends SIGTERM. A process killed by the signal itself would be reported
    // as CrashExit, so NormalExit with code 0 shows that the program handled it and shut down.
    sim.process().terminate();
    QVERIFY(sim.process().waitForFinished(20000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);

    // Read after the process has ended, so entries still buffered while it ran are in the file by
    // now.
    const QStringList lines = readLines(trace);
    // One line per command, not per reply: SYNC is answered by several frames but takes a single
    // line.
    QCOMPARE(lines.size(), 4);
    // A line is a time with six decimals, the opcode, its name and the payload length, followed by
    // one outcome: status and error (perhaps marked lost), dropped, or no reply.
    const QRegularExpression shape(R"(^\+\d+\.\d{6}s op=0x[0-9a-f]{2} [A-Z_]+ len=\d+ (status=[01] error=0x[0-9a-f]{2}( lost)?|dropped|no reply)$)");
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines[0].contains("op=0x08 SYNC len=36 status=0 error=0x00"));
    QVERIFY(lines[1].contains("op=0x0d SPI_ATTACH len=8 status=0"));
    QVERIFY(lines[2].contains("op=0x0a READ_REG len=4 status=0"));
    QVERIFY(lines[3].contains("op=0x03 FLASH_DATA len=32 status=1 error=0x06"));
}

void CliTest::initContentsAndFaultsFromCommandLine()
{
    const QString init = dir_.filePath("init.bin");
    QByteArray initial(5000, 0);
    for (int i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<char>(i * 7);
    {
        // The inner scope closes the file, and so flushes it, before the simulator starts and
        // reads it.
        QFile file(init);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(initial);
    }
    const QString flashPath = dir_.filePath("initialised.bin");
    SimProcess sim({"--flash", flashPath, "--init", init, "--no-timing", "--fault", "wrong-chip"});
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    QCOMPARE(client.readRegister(0x40001000), std::optional<std::uint32_t>(9));

    // The contents are checked twice: through the chip's own MD5 command, then directly in the
    // flash file.
    const auto md5 = client.flashMd5(0, 5000);
    QVERIFY(md5);
    QCOMPARE(QByteArray::fromStdString(*md5), QCryptographicHash::hash(initial, QCryptographicHash::Md5).toHex());
    QFile flash(flashPath);
    QVERIFY(flash.open(QIODevice::ReadOnly));
    // One byte more than the initial contents is read: byte 5000 must be 0xFF, the erased state,
    // so the flash goes on past the 5000 bytes given. A file of just that length would fail too.
    QCOMPARE(flash.read(5001), initial + QByteArray(1, char(0xFF)));
}

void CliTest::dropAfterEndsTheProcess()
{
    SimProcess sim({"--flash", dir_.filePath("dropped.bin"), "--no-timing", "--fault", "drop-after=0"});
    simclient::RomClient client(sim.devicePath());
    QVERIFY(connectToRom(client));
    // With a limit of zero, BEGIN must still succeed since it carries no flash data; the block
    // that follows is what crosses the limit.
    QVERIFY(client.command(0x02, words({1024, 1, 1024, 0, 0}))->status() == 0);
    QVERIFY(!client.dataCommand(0x03, 0, Bytes(1024, 1), 5s));
    // No signal is sent: the process has to end by itself once the line is dropped, and with code
    // 0, since an injected drop is not an error.
    QVERIFY(sim.process().waitForFinished(20000));
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(client.portGone());
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_sim_cli.moc"
