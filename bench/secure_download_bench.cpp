// A board in Secure Download Mode takes only plain FLASH_BEGIN/DATA blocks
// through the ROM loader: no compression, no flasher of ours. This writes a
// 1 MiB firmware-like image onto the simulated chip in that mode at
// 1500000 baud, timing on, and sets the time of the image's write beside
// the plain-write bound: the bytes that crossed the line (both directions,
// 10 bits each) at the rate. The ROM programs each block before it answers
// and erases the whole range at BEGIN, so the line cannot be the only cost:
// the table also shows the bound with the modelled erase and program time.

#include "base/console.h"
#include "bench_flash_setup.h"
#include "esp32c3sim/flash/flash_timing.h"
#include "esp32c3sim/simulator.h"
#include "firmware_like_image.h"
#include "sim_board_link.h"
#include "write/write_flash.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using benchsetup::kBaud;
constexpr qsizetype kImageSize = 1 << 20;
constexpr int kRuns = 3;

double seconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

struct Result {
    double measured = 0;
    double lineBound = 0;
    double flashSeconds = 0; // erase and program as modelled
};

std::optional<Result> runOnce(const QByteArray& image)
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    if (!benchsetup::writeFile(imagePath, image))
        return std::nullopt;
    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.timing = true;
    options.faults.security.secureDownload = true;
    esp32c3sim::Simulator sim(options);
    sim.start();

    const engine::WriteFlashArgs args = benchsetup::profileArgs(QString::fromStdString(sim.devicePath()), imagePath);
    engine::WriteFlashOptions writeOptions;
    engine::ImageWriteStats stats;
    writeOptions.onImageWritten = [&](const engine::ImageWriteStats& s) { stats = s; };
    const engine::Console quiet({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal);
    try {
        enginetest::SimBoard board(sim, {enginetest::SimBoard::Wiring::NoModemLines, std::nullopt});
        engine::writeFlash(args, quiet, board.opener(), writeOptions);
    } catch (const std::exception& error) {
        std::printf("Secure Download Mode: %s\n", error.what());
        return std::nullopt;
    }
    const esp32c3sim::FlashTimingModel flash;
    const auto size = static_cast<std::uint32_t>(stats.size);
    const double line = static_cast<double>(stats.wire.bytesWritten + stats.wire.bytesRead) * 10.0 / kBaud;
    return Result{stats.seconds, line,
        seconds(flash.eraseTime(stats.address, (size + 0xFFF) & ~0xFFFu)) + seconds(flash.programTime(stats.address, size))};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray image = benchsetup::firmwareLikeImage(kImageSize);
    std::optional<Result> fastest;
    // The simulated chip paces its line by sleeping: the fastest run is the
    // one the machine disturbed least.
    for (int run = 0; run < kRuns; ++run) {
        const auto result = runOnce(image);
        if (!result)
            return 1;
        if (!fastest || result->measured < fastest->measured)
            fastest = result;
    }
    std::printf("Secure Download Mode, 1 MiB firmware-like, %u baud, best of %d runs:\n\n", kBaud, kRuns);
    std::printf("| written   | line bound | ratio | line + erase + program | ratio |\n");
    std::printf("|-----------|------------|-------|------------------------|-------|\n");
    std::printf("| %7.3f s | %8.3f s | %5.3f | %20.3f s | %5.3f |\n", fastest->measured, fastest->lineBound,
        fastest->measured / fastest->lineBound, fastest->lineBound + fastest->flashSeconds,
        fastest->measured / (fastest->lineBound + fastest->flashSeconds));
    return 0;
}
