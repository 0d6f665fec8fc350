// The same 1 MiB flash of the simulated chip (line rate and flash times
// modelled) through the window and through the command-line front end. Prints
// both times and their ratio; the window should add nothing measurable.
#include "sim_chip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int RUNS = 3;
constexpr qsizetype IMAGE_SIZE = 1024 * 1024;
constexpr int FLASH_LIMIT_MS = 300000;

QStringList profile_arguments(const QString& port, const QString& firmware)
{
    return {"-v", "--chip", "esp32c3", "-p", port, "-b", "1500000", "write-flash", "--flash-mode", "dio", "--flash-freq", "80m",
        "--flash-size", "4MB", "--force", "0x20000", firmware};
}

// Whole run of the command-line tool, start to exit, in milliseconds; verbose,
// as the window asks the engine to be.
std::optional<double> flash_with_cli(const SimChip& chip, const QString& firmware)
{
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_PROGRAM), profile_arguments(chip.port(), firmware));
    if (!cli.waitForFinished(FLASH_LIMIT_MS) || cli.exitCode() != 0) {
        std::fprintf(stderr, "command-line flash failed:\n%s\n", cli.readAll().constData());
        return std::nullopt;
    }
    return clock.nsecsElapsed() / 1e6;
}

// From the click on the start button to the window's handling of the end.
std::optional<double> flash_with_window(const SimChip& chip, const QString& firmware)
{
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.setStandardErrorFile(QProcess::nullDevice());
    window.start(QStringLiteral(WINDOW_PROGRAM), {firmware, chip.port()});
    if (!window.waitForFinished(FLASH_LIMIT_MS) || window.exitCode() != 0)
        return std::nullopt;
    const QString said = QString::fromUtf8(window.readAllStandardOutput());
    if (!said.contains(QStringLiteral("✔ 烧录完成"))) {
        std::fprintf(stderr, "window flash failed:\n%s\n", qPrintable(said));
        return std::nullopt;
    }
    const qsizetype at = said.indexOf(QStringLiteral("flash_ms "));
    return at < 0 ? std::nullopt : std::optional(said.mid(at + 9).section(u'\n', 0, 0).toDouble());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication runner(argc, argv);
    const QByteArray image = test_image(IMAGE_SIZE);
    std::vector<double> cli_ms;
    std::vector<double> window_ms;
    for (int run = 0; run < RUNS; ++run) {
        // Alternating, each on a fresh chip, so drift in machine load hits both alike.
        SimChip for_cli({}, true);
        const auto cli = flash_with_cli(for_cli, for_cli.write_file(QStringLiteral("app.bin"), image));
        SimChip for_window({}, true);
        const auto window = flash_with_window(for_window, for_window.write_file(QStringLiteral("app.bin"), image));
        if (!cli || !window)
            return 1;
        if (for_cli.flash(0x20000, IMAGE_SIZE) != image || for_window.flash(0x20000, IMAGE_SIZE) != image) {
            std::fprintf(stderr, "the simulated flash does not hold the image\n");
            return 1;
        }
        cli_ms.push_back(*cli);
        window_ms.push_back(*window);
        std::printf("run %d: command line %.0f ms, window %.0f ms\n", run + 1, *cli, *window);
    }
    const double cli = median(cli_ms);
    const double window = median(window_ms);
    std::printf("1 MiB flash, median of %d: command line %.0f ms, window %.0f ms, ratio window/command line %.3f (target <= 1.02)\n",
        RUNS, cli, window, window / cli);
    return 0;
}
