#include "emulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <stdexcept>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace emulator {

namespace {

constexpr int kStartTimeoutMs = 60'000; // the first start unpacks the emulator
constexpr int kStopTimeoutMs = 10'000;
constexpr int kMonitorTimeoutMs = 3'000;

// The monitor's commands for a silent chip: the CPU, then UART0 and
// USB-Serial/JTAG from their second word on (reading the first, the FIFO,
// would take a byte out of it).
constexpr char kStateCommands[] = "info registers\n"
                                  "xp /7wx 0x60000004\n"
                                  "xp /4wx 0x60043004\n";
// The last of it to arrive: the second line of UART0's dump is written
// before USB-Serial/JTAG's, which is one line.
constexpr char kStateEnd[] = "60043004:";

// The emulator the script started: its child whose name says so.
std::optional<qint64> qemuChildOf(qint64 scriptPid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(scriptPid));
    if (!children.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& pid : children.readAll().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("qemu"))
            return pid.trimmed().toLongLong();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> findScript()
{
    const QByteArray fromEnvironment = qgetenv("ESP32C3_QEMU");
    const QString script = qEnvironmentVariableIsSet("ESP32C3_QEMU")
        ? QString::fromLocal8Bit(fromEnvironment)
        : QStringLiteral(ESP32C3_QEMU_BESIDE_SOURCE);
    const QFileInfo info(script);
    if (script.isEmpty() || !info.isFile() || !info.isExecutable())
        return std::nullopt;
    return info.absoluteFilePath();
}

QString missingLine()
{
    return QStringLiteral("SKIP: the ESP32-C3 emulator is missing; set ESP32C3_QEMU to its script "
                          "(see README.md, Development) to run the real-ROM tests");
}

Link linkUnderTest()
{
    return qgetenv("ESP32C3_LINK") == "usb" ? Link::UsbSerialJtag : Link::Uart0;
}

const char* linkName(Link link)
{
    return link == Link::UsbSerialJtag ? "USB-Serial/JTAG" : "UART0";
}

Emulator::Emulator(const QString& script, const QString& initImage, const QString& efuseFile, Link link)
    : link_(link)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary directory for the emulator's flash");
    QStringList arguments{QStringLiteral("--flash"), flashPath()};
    if (!initImage.isEmpty())
        arguments << QStringLiteral("--init") << initImage;
    if (!efuseFile.isEmpty())
        arguments << QStringLiteral("--efuse") << efuseFile;
    if (link == Link::UsbSerialJtag)
        arguments << QStringLiteral("--usb");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own process group, so that stop() can end the emulator the script
    // started even if the script does not pass the signal on; and told to
    // end when the test process dies without stopping it.
    process_.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process_.start(script, arguments);
    if (!process_.waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("the emulator did not start: " + process_.errorString().toStdString());
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(kStartTimeoutMs)) {
            stop();
            throw std::runtime_error("the emulator printed no pseudo-terminal");
        }
    }
    devicePath_ = QString::fromLocal8Bit(process_.readLine()).trimmed().toStdString();
    if (devicePath_.rfind("/dev/", 0) != 0) {
        stop();
        throw std::runtime_error("the emulator printed no pseudo-terminal path: " + devicePath_);
    }
}

Emulator::~Emulator()
{
    stop();
}

QByteArray Emulator::flashFile() const
{
    // The flash model hands its page writes to the file asynchronously;
    // pausing the machine waits for every write in flight.
    askMonitor("stop\ncont\ninfo status\n", "VM status: running");
    QFile file(flashPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Emulator::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    const auto group = static_cast<pid_t>(process_.processId());
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        ::kill(-group, SIGKILL);
        process_.waitForFinished(kStopTimeoutMs);
    }
}

// The script keeps the monitor's input on its descriptor 4 (a FIFO) and the
// emulator writes the monitor's answers to its standard output, a log file.
QByteArray Emulator::askMonitor(const char* commands, const char* lastAnswer) const
{
    if (process_.state() != QProcess::Running)
        return {};
    const qint64 scriptPid = process_.processId();
    const auto qemuPid = qemuChildOf(scriptPid);
    if (!qemuPid)
        return {};
    QFile log(QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(*qemuPid)).symLinkTarget());
    QFile monitor(QStringLiteral("/proc/%1/fd/4").arg(scriptPid));
    if (!log.open(QIODevice::ReadOnly) || !monitor.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {};
    log.seek(log.size());
    monitor.write(commands);
    monitor.close();
    QByteArray answer;
    const QDeadlineTimer deadline(kMonitorTimeoutMs);
    while (!deadline.hasExpired()) {
        answer += log.readAll();
        const qsizetype end = answer.indexOf(lastAnswer);
        if (end >= 0 && answer.indexOf('\n', end) >= 0)
            break;
        QThread::msleep(20);
    }
    return answer;
}

QString Emulator::state()
{
    // The monitor echoes each command with line-editing escapes: leave those
    // lines out.
    QStringList lines;
    for (const QByteArray& line : askMonitor(kStateCommands, kStateEnd).split('\n')) {
        if (!line.contains('\x1b') && !line.trimmed().isEmpty() && line.trimmed() != "(qemu)")
            lines << QString::fromLocal8Bit(line).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

void printSilence(Emulator& chip, std::string_view caseName, std::string_view what)
{
    const QString state = chip.state();
    std::printf("SILENT: %.*s: the emulated chip fell silent with no fault injected (%.*s); its state:\n%s\n",
                static_cast<int>(caseName.size()), caseName.data(), static_cast<int>(what.size()), what.data(),
                state.isEmpty() ? "(the emulator's monitor did not answer)" : qPrintable(state));
    std::fflush(stdout);
}

Attempt runReportingSilence(const QString& script, std::string_view caseName,
                            const std::function<Attempt(Emulator&)>& attempt, const QString& efuseFile)
{
    Emulator chip(script, {}, efuseFile);
    const Attempt result = attempt(chip);
    if (result == Attempt::FellSilent)
        printSilence(chip, caseName, "no reply");
    return result;
}

} // namespace emulator
