// Re-flashing on the simulated chip with its timing on, at 1500000 baud,
// through our RAM flasher: the time from opening the port to "Hash of data
// verified." for a 1 MiB image the flash already holds, one that differs in
// one 4 KB sector, and one that differs everywhere (beside the same write
// with --no-skip, which it should not trail by more than 3 %).

#include "reflash_cases.h"

#include "base/console.h"
#include "bench_flash_setup.h"
#include "esp32c3sim/simulator.h"
#include "link/serial_link.h"
#include "write/write_flash.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

using benchsetup::kAddress;
using benchsetup::writeFile;

constexpr qsizetype kImageSize = 1 << 20;
constexpr int kRuns = 3;

struct Outcome {
    double seconds = 0; // port opened to "Hash of data verified."
    QString skippedLine;
};

// Flashes `image` over a flash that holds `before` at the image's address.
std::optional<Outcome> reflashOnce(const QByteArray& image, const QByteArray& before, bool skip)
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    const QString initPath = dir.filePath(QStringLiteral("init.bin"));
    if (!writeFile(imagePath, image) || !writeFile(initPath, QByteArray(kAddress, '\xFF') + before))
        return std::nullopt;

    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.initialFlash = initPath.toStdString();
    options.timing = true;
    esp32c3sim::Simulator sim(options);
    sim.start();

    engine::WriteFlashArgs args = benchsetup::profileArgs(QString::fromStdString(sim.devicePath()), imagePath);
    args.noSkip = !skip;

    Outcome outcome;
    const auto started = Clock::now();
    const auto out = [&](const QString& text) {
        if (text.contains(QStringLiteral("Hash of data verified.")))
            outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (text.startsWith(QStringLiteral("Skipped ")))
            outcome.skippedLine = text.trimmed();
    };
    const engine::Console console({out, [](const QString&) {}}, engine::Verbosity::Normal);
    try {
        engine::writeFlash(args, console, engine::openSerialPort);
    } catch (const std::exception& error) {
        std::printf("re-flash: %s\n", error.what());
        return std::nullopt;
    }
    if (outcome.seconds == 0)
        return std::nullopt;
    return outcome;
}

// The shortest of a few runs, with and without --no-skip taking turns so
// that both meet the same load: the machine's other work only ever adds time.
struct Best {
    std::optional<Outcome> skipping;
    std::optional<Outcome> plain;
};

std::optional<Best> reflash(const QByteArray& image, const QByteArray& before, bool withPlain)
{
    Best best;
    const auto keep = [](std::optional<Outcome>& kept, const std::optional<Outcome>& outcome) {
        if (!kept || outcome->seconds < kept->seconds)
            kept = outcome;
    };
    for (int run = 0; run < kRuns; ++run) {
        const auto skipping = reflashOnce(image, before, true);
        const auto plain = withPlain ? reflashOnce(image, before, false) : skipping;
        if (!skipping || !plain)
            return std::nullopt;
        keep(best.skipping, skipping);
        keep(best.plain, plain);
    }
    return best;
}

QByteArray flipped(QByteArray bytes, qsizetype from, qsizetype size)
{
    for (qsizetype i = from; i < from + size; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    return bytes;
}

} // namespace

bool runReflashCases()
{
    QByteArray image(kImageSize, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(image.data()), kImageSize / 4);

    struct Case {
        const char* name;
        QByteArray before;
        double target; // seconds; 0 for the case compared with --no-skip
    };
    const Case cases[] = {
        {"unchanged", image, 1.5},
        {"one 4 KB sector changed", flipped(image, 0x7B000, 0x1000), 2.0},
        {"every byte changed", flipped(image, 0, kImageSize), 0},
    };
    std::printf("\nRe-flashing a 1 MiB image (random bytes), port opened to \"Hash of data verified.\", best of %d:\n", kRuns);
    std::printf("| case                    | time      | target                         | skipped                                          |\n");
    std::printf("|-------------------------|-----------|--------------------------------|--------------------------------------------------|\n");
    bool allRan = true;
    for (const Case& c : cases) {
        const auto best = reflash(image, c.before, c.target == 0);
        if (!best) {
            allRan = false;
            continue;
        }
        const Outcome& run = *best->skipping;
        const Outcome& plain = *best->plain;
        const QString target = c.target > 0 ? QStringLiteral("< %1 s").arg(c.target, 0, 'f', 1)
                                            : QStringLiteral("--no-skip %1 s, %2%3 %")
                                                  .arg(plain.seconds, 0, 'f', 3)
                                                  .arg(run.seconds >= plain.seconds ? QStringLiteral("+") : QString())
                                                  .arg(100.0 * (run.seconds - plain.seconds) / plain.seconds, 0, 'f', 1);
        std::printf("| %-23s | %7.3f s | %-30s | %-48s |\n", c.name, run.seconds, qPrintable(target), qPrintable(run.skippedLine));
        std::fflush(stdout);
    }
    return allRan;
}
