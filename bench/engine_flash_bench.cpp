// Flash time of the engine against the simulated chip with its timing on, at
// 1500000 baud, beside the model's lower bound for the same run: the bytes
// that crossed the line (both directions, 10 bits each), the modelled erase
// and program time, and the line latency once per round trip. The time runs
// from compressing the image to the MD5 check's answer.

#include "console.h"
#include "esp32c3sim/flash_timing.h"
#include "esp32c3sim/simulator.h"
#include "serial_link.h"
#include "write_flash.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

constexpr std::uint32_t kBaud = 1500000;
constexpr std::uint32_t kAddress = 0x20000;
constexpr qsizetype kImageSize = 1 << 20;

struct Case {
    const char* image;
    std::uint32_t blockSize;
    int latencyMs;
};

QByteArray randomImage()
{
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    QRandomGenerator generator(1);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), kImageSize / 4);
    return bytes;
}

// Firmware-like: repeated strings and tables, about 13:1 at level 9.
QByteArray compressibleImage()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < kImageSize; ++i)
        bytes += QByteArray("ESP32-C3 firmware block ") + QByteArray::number(i % 97) + '\0' + QByteArray(12, char(i & 0x3F));
    bytes.truncate(kImageSize);
    return bytes;
}

bool runCase(const Case& c, const QByteArray& image)
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return false;
    file.close();

    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.timing = true;
#ifdef SIM_HAS_LATENCY
    options.latency = std::chrono::milliseconds(c.latencyMs);
#else
    if (c.latencyMs != 0) {
        std::printf("| %-12s | 0x%04x | %4d ms | (the simulator has no latency option yet) |\n", c.image, c.blockSize, c.latencyMs);
        return false;
    }
#endif
    esp32c3sim::Simulator sim(options);
    sim.start();

    engine::WriteFlashArgs args;
    args.chip = QStringLiteral("esp32c3");
    args.port = QString::fromStdString(sim.devicePath());
    args.baud = kBaud;
    args.flash_mode = QStringLiteral("dio");
    args.flash_freq = QStringLiteral("80m");
    args.flash_size = QStringLiteral("4MB");
    args.force = true;
    args.before = engine::BeforeConnect::NoReset;
    args.after = engine::AfterWrite::NoReset;
    args.images = {{kAddress, imagePath}};

    engine::WriteFlashOptions writeOptions;
    writeOptions.upload.blockSize = c.blockSize;
    engine::ImageWriteStats stats;
    writeOptions.onImageWritten = [&](const engine::ImageWriteStats& s) { stats = s; };
    const engine::Console quiet({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal);
    try {
        engine::writeFlash(args, quiet, engine::openSerialPort, writeOptions);
    } catch (const std::exception& error) {
        std::printf("%s: %s\n", c.image, error.what());
        return false;
    }

    const esp32c3sim::FlashTimingModel flash;
    const auto size = static_cast<std::uint32_t>(stats.size);
    const double wire = static_cast<double>(stats.wire.bytesWritten + stats.wire.bytesRead) * 10.0 / kBaud;
    const double erase = std::chrono::duration<double>(flash.eraseTime(stats.address, (size + 0xFFF) & ~0xFFFu)).count();
    const double program = std::chrono::duration<double>(flash.programTime(stats.address, size)).count();
    const double latency = static_cast<double>(stats.wire.commands) * c.latencyMs / 1000.0;
    const double model = wire + erase + program + latency;
    std::printf("| %-12s | 0x%04x | %4d ms | %7.3f s | %7.3f s | %5.3f | %6llu | %8llu |\n", c.image, stats.upload.blockSize,
        c.latencyMs, stats.seconds, model, stats.seconds / model, static_cast<unsigned long long>(stats.wire.commands),
        static_cast<unsigned long long>(stats.upload.compressedSize));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray random = randomImage();
    const QByteArray compressible = compressibleImage();
    std::printf("| image        | block  | latency | measured  | model     | ratio | cmds   | compressed |\n");
    std::printf("|--------------|--------|---------|-----------|-----------|-------|--------|------------|\n");
    bool allRan = true;
    for (const int latency : {0, 3})
        for (const std::uint32_t block : {0x1800u, 0x400u}) {
            allRan &= runCase({"random", block, latency}, random);
            allRan &= runCase({"compressible", block, latency}, compressible);
        }
    return allRan ? 0 : 1;
}
