#include "emulator.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <stdexcept>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace emulator {

namespace {

constexpr int kStartTimeoutMs = 60'000; // the first start unpacks the emulator
constexpr int kStopTimeoutMs = 10'000;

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

Emulator::Emulator(const QString& script, const QString& initImage, Link link)
    : link_(link)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary directory for the emulator's flash");
    QStringList arguments{QStringLiteral("--flash"), flashPath()};
    if (!initImage.isEmpty())
        arguments << QStringLiteral("--init") << initImage;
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

Attempt runWithOneRerun(const QString& script, std::string_view caseName,
                        const std::function<Attempt(Emulator&)>& attempt)
{
    Attempt result = Attempt::Finished;
    {
        Emulator first(script);
        result = attempt(first);
    }
    if (result != Attempt::FellSilent)
        return result;
    std::printf("NOTE: %.*s: the emulated chip fell silent with no fault injected (the emulator's interrupt "
                "fault); running it once more on a fresh emulator\n",
                static_cast<int>(caseName.size()), caseName.data());
    std::fflush(stdout);
    Emulator second(script);
    return attempt(second);
}

} // namespace emulator
