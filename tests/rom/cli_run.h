#pragma once

// One run of vorka-flash-cli against a port, as a user would type it, and the
// images the real-ROM tests write.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <random>

namespace romtest {

constexpr std::uint32_t kImageOffset = 0x20000;
constexpr int kFlashSize = 4 << 20;

// `bytes` as a file named `name` in `dir`; its path, or empty when it
// cannot be written.
inline QString writeFileIn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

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

inline QByteArray randomImage(int size, unsigned seed)
{
    QByteArray image(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& byte : image)
        byte = static_cast<char>(random());
    return image;
}

// Like a real application: code-like stretches that repeat with small
// changes, tables, text, zero padding and some random data. zlib makes
// 35-50 % of it.
inline QByteArray firmwareLikeImage(int size)
{
    QByteArray image;
    image.reserve(size);
    std::mt19937 random(11);
    std::uint32_t instructions[32];
    for (std::uint32_t& word : instructions)
        word = static_cast<std::uint32_t>(random());
    const QByteArray text = "esp_err_t: failed to initialise the peripheral; retrying in %d ms\n";
    while (image.size() < size) {
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            for (int i = 0; i < 64; ++i)
                image.append(reinterpret_cast<const char*>(&instructions[random() % 32]), 4);
            break;
        case 4: image.append(text.repeated(1 + static_cast<int>(random() % 3))); break;
        case 5: image.append(QByteArray(64 * (1 + static_cast<int>(random() % 4)), '\0')); break;
        default: image.append(randomImage(200, static_cast<unsigned>(random()))); break;
        }
    }
    image.truncate(size);
    return image;
}

} // namespace romtest
