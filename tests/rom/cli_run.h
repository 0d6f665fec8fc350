#pragma once

// One run of vorka-flash-cli against a port, as a user would type it.

#include "rom_images.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace romtest {

constexpr std::uint32_t kImageOffset = 0x20000;
constexpr int kFlashSize = 4 << 20;

struct CliResult {
    int exitCode = -1;
    bool finished = false; // within the bound
    QString output;        // standard output and error, in order
    double seconds = 0;
};

// Who writes the flash: the ROM's own loader, or our RAM flasher loaded
// into the chip first (the engine's default).
enum class Writer { Rom, RamFlasher };

// Verbose, at 460800 (the emulator's limit) and with no reset: a
// pseudo-terminal has no modem lines.
inline CliResult runCli(const QString& port, const QString& imagePath, int boundSeconds, Writer writer = Writer::Rom,
                        std::uint32_t offset = kImageOffset, const QString& after = QStringLiteral("hard-reset"))
{
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    QStringList arguments{"-v", "--chip", "esp32c3", "-p", port, "-b", "460800", "--before", "no-reset", "--after", after};
    if (writer == Writer::Rom)
        arguments << "--no-stub";
    // Every byte is written, so that a fault aimed at the write's Nth block or MD5 meets it.
    arguments << QStringList{"write-flash", "--no-skip", "--flash-mode", "dio", "--flash-freq", "80m", "--flash-size", "4MB",
                             "--force", QString::number(offset, 16).prepend("0x"), imagePath};
    cli.start(QStringLiteral(VORKA_FLASH_CLI), arguments);
    CliResult result;
    result.finished = cli.waitForFinished(boundSeconds * 1000);
    if (!result.finished) {
        cli.kill();
        cli.waitForFinished(5000);
    }
    result.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    result.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.output = QString::fromUtf8(cli.readAll());
    return result;
}

// Failing for want of a reply: with no fault injected, a silence to
// investigate (ours or the emulator's), reported with its state.
inline bool chipFellSilent(const CliResult& result)
{
    return result.exitCode != 0
        && (result.output.contains(QStringLiteral("no reply"), Qt::CaseInsensitive)
            || result.output.contains(QStringLiteral("stopped responding"))
            || result.output.contains(QStringLiteral("Timed out"), Qt::CaseInsensitive)
            || result.output.contains(QStringLiteral("No serial data received")));
}

} // namespace romtest
