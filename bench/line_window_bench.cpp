// Four simulated boards (timing on, 1 MiB firmware-like image) flashed by the
// line window and by the command-line tool naming the same four ports; wall
// time from the start to the last board's end, and the window's CPU while its
// line waits for boards. Each chip is a process of its own, so their work is
// not counted.
#include "bench_flash_setup.h"
#include "firmware_like_image.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kBoards = 4;
constexpr int kRuns = 3;
constexpr qsizetype kImageSize = 1 << 20;
constexpr int kFlashLimitMs = 300000;

class Boards {
public:
    Boards()
    {
        for (int i = 0; i < kBoards; ++i)
            _sims.push_back(std::make_unique<SimProcess>(_dir.filePath(QStringLiteral("flash%1.bin").arg(i)), i + 1));
    }
    QStringList ports() const
    {
        QStringList names;
        for (const auto& sim : _sims)
            names << sim->port();
        return names;
    }
    bool all_hold(const QByteArray& image) const
    {
        return std::all_of(_sims.begin(), _sims.end(),
            [&](const auto& sim) { return sim->flash(benchsetup::kAddress, image.size()) == image; });
    }

private:
    QTemporaryDir _dir;
    std::vector<std::unique_ptr<SimProcess>> _sims;
};

// The whole run of the tool, start to exit, in seconds.
std::optional<double> flash_with_cli(const QStringList& ports, const QString& firmware)
{
    QStringList arguments;
    for (const QString& port : ports)
        arguments << QStringLiteral("-p") << port;
    arguments << QStringLiteral("--before") << QStringLiteral("no-reset") << QStringLiteral("--after")
              << QStringLiteral("no-reset") << QStringLiteral("-b") << QString::number(benchsetup::kBaud)
              << QStringLiteral("write-flash") << QStringLiteral("--flash-mode") << QStringLiteral("dio")
              << QStringLiteral("--flash-freq") << QStringLiteral("80m") << QStringLiteral("--flash-size")
              << QStringLiteral("4MB") << QStringLiteral("--force") << QStringLiteral("0x20000") << firmware;
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_PROGRAM), arguments);
    if (!cli.waitForFinished(kFlashLimitMs) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "the command-line tool failed:\n%s\n", cli.readAll().constData());
        return std::nullopt;
    }
    return clock.nsecsElapsed() / 1e9;
}

struct WindowFigures {
    double wall = 0;          // from the click on start to the last board's end, s
    double idle_percent = -1; // of one core, while the line waits for boards
};

// The rest of the line after `key` in what the driver said.
std::optional<double> value_after(const QByteArray& said, const QByteArray& key)
{
    const qsizetype at = said.indexOf(key);
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const double value = said.mid(at + key.size()).split('\n').first().trimmed().toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<WindowFigures> flash_with_window(const QStringList& ports, const QString& firmware)
{
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.setStandardErrorFile(QProcess::nullDevice()); // the toolkit's own chatter
    window.start(QStringLiteral(WINDOW_DRIVER), QStringList{firmware} + ports);
    if (!window.waitForFinished(kFlashLimitMs) || window.exitStatus() != QProcess::NormalExit || window.exitCode() != 0) {
        std::fprintf(stderr, "the window's run failed:\n%s\n", window.readAllStandardOutput().constData());
        return std::nullopt;
    }
    const QByteArray said = window.readAllStandardOutput();
    const auto wall_ms = value_after(said, "line_ms ");
    const auto idle = value_after(said, "idle_cpu_percent ");
    if (!wall_ms || !idle) {
        std::fprintf(stderr, "the window's driver said:\n%s\n", said.constData());
        return std::nullopt;
    }
    return WindowFigures{*wall_ms / 1000, *idle};
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication runner(argc, argv);
    QTemporaryDir dir;
    const QByteArray image = benchsetup::firmwareLikeImage(kImageSize);
    const QString firmware = dir.filePath(QStringLiteral("firmware.bin"));
    if (!benchsetup::writeFile(firmware, image))
        return 1;

    std::printf("Line window against the command-line tool: %d simulated boards with timing on, 1 MiB firmware-like "
                "image at %u baud\n", kBoards, benchsetup::kBaud);
    std::vector<double> cli_wall;
    std::vector<double> window_wall;
    std::vector<double> idle;
    for (int run = 1; run <= kRuns; ++run) {
        // Alternating, each on fresh chips, so drift in the machine's load hits both alike.
        const Boards for_cli;
        const auto cli = flash_with_cli(for_cli.ports(), firmware);
        const Boards for_window;
        const auto window = flash_with_window(for_window.ports(), firmware);
        if (!cli || !window)
            return 1;
        if (!for_cli.all_hold(image) || !for_window.all_hold(image)) {
            std::fprintf(stderr, "a simulated flash does not hold the image\n");
            return 1;
        }
        cli_wall.push_back(*cli);
        window_wall.push_back(window->wall);
        idle.push_back(window->idle_percent);
        std::printf("run %d: command line %.2f s, window %.2f s, window idle %.2f %% of a core\n", run, *cli,
            window->wall, window->idle_percent);
    }
    const double cli = median(cli_wall);
    const double window = median(window_wall);
    std::printf("median of %d: command line %.2f s, window %.2f s, ratio window/command line %.3f (target <= 1.02)\n",
        kRuns, cli, window, window / cli);
    std::printf("window CPU while its line waits for boards: median %.2f %% of a core (target < 1 %%)\n", median(idle));
    return 0;
}
