// The production line: four simulated boards flashed at once against one
// board alone, 1 MiB firmware-like image at 1500000 baud with the simulated
// chips' timing on. Each chip is a process of its own (esp32c3-sim), so the
// host CPU time measured here is the tool's alone: reading, compressing (once
// for all boards) and driving the lines. Wall time runs from reading the
// image to the last board's end.

#include "bench_flash_setup.h"
#include "board_swap_bench.h"
#include "firmware_like_image.h"
#include "production_line.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Flashes one simulated board and then four at once, three runs each, and prints the median wall
// and CPU time with the ratio to the single board. A run starts its chip processes first, times
// the production line alone, then compares each chip's flash file with the image. A board swap is
// timed last. The exit status is 0 only if every run passed and the swap met its target; the
// printed ratios do not affect it.
constexpr qsizetype kImageSize = 1 << 20;
constexpr int kRepeats = 3;

// User plus system time of this process, over all its threads. Child processes are not in
// RUSAGE_SELF, which keeps the chips out of the figure.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One simulated board in a process of its own, with a MAC of its own: the
// line flashes a chip once, whatever ports it shows up on.
class SimProcess {
public:
    // Blocks for up to 10 s until the child prints, and takes its first line as the port name. If
    // nothing comes in that time, the port stays empty and the constructor still returns.
    SimProcess(const QString& flash_path, int number)
        : _flash_path(flash_path)
    {
        const QString mac = QStringLiteral("34:85:18:00:00:%1").arg(number, 2, 16, QLatin1Char('0'));
        _process.start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--flash"), flash_path, QStringLiteral("--mac"), mac});
        if (_process.waitForReadyRead(10000))
            _port = QString::fromUtf8(_process.readLine()).trimmed();
    }
    ~SimProcess()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
    }
    const QString& port() const { return _port; }
    // Reads the chip's flash through its backing file, not over the port. A failed open or seek
    // gives an empty array, which cannot equal a non-empty image, so the check fails.
    QByteArray flash(qint64 offset, qint64 size)
    {
        QFile file(_flash_path);
        return file.open(QIODevice::ReadOnly) && file.seek(offset) ? file.read(size) : QByteArray();
    }

private:
    QString _flash_path;
    QProcess _process;
    QString _port;
};

// Both times are in seconds and cover the same stretch of work.
struct Figures {
    double wall = 0;
    double cpu = 0;
    bool all_passed = false;
};

Figures flash_boards(int boards, const QString& image_path, const QByteArray& image)
{
    // Declared before the chips so that it is destroyed after them: the processes have to end
    // before their flash files are removed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QList<SerialPortEntry> ports;
    for (int i = 0; i < boards; ++i) {
        sims.push_back(std::make_unique<SimProcess>(dir.filePath(QStringLiteral("flash%1.bin").arg(i)), i + 1));
        ports.append({sims.back()->port(), quint16(0x303A)});
    }

    // By now each chip has named its port or timed out, so process start-up is not measured.
    const double cpu_before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    production::ProductionSetup setup;
    // The port name is left empty here; the boards come from list_ports below. Both console
    // callbacks drop their text.
    setup.job.write = engine::BoardWrite(benchsetup::profileArgs(QString(), image_path), engine::Console({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal));
    setup.job.open_link = engine::openSerialPort;
    setup.list_ports = [ports] { return ports; };
    production::LineOutput output([](const QString&) {});
    production::ProductionLine line(std::move(setup), output);
    const production::ProductionSummary summary = line.run();
    Figures figures;
    // Both times are taken before the flash contents are read back, so checking costs the figures
    // nothing.
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.cpu = cpu_seconds() - cpu_before;
    // The count is compared too, so a line that ended well with fewer boards than were started
    // does not pass.
    figures.all_passed = production::exit_status(summary) == 0 && summary.boards.size() == std::size_t(boards);
    for (const auto& sim : sims)
        figures.all_passed = figures.all_passed && sim->flash(benchsetup::kAddress, image.size()) == image;
    return figures;
}

// Picks the run with the middle wall time and keeps that run's CPU time with it, not a separate
// CPU median: walls of 5.2, 4.9 and 5.0 give the 5.0 run. Needs at least one run, since the middle
// element is dereferenced.
Figures median(std::vector<Figures> runs)
{
    const auto middle = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
    std::nth_element(runs.begin(), middle, runs.end(), [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
    Figures figures = *middle;
    // Taken over all runs, so a failure in a run that was not picked still shows.
    figures.all_passed = std::all_of(runs.begin(), runs.end(), [](const Figures& run) { return run.all_passed; });
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray image = benchsetup::firmwareLikeImage(kImageSize);
    const QString image_path = dir.filePath(QStringLiteral("firmware.bin"));
    if (!benchsetup::writeFile(image_path, image))
        return 1;

    std::printf("Production line: 1 MiB firmware-like image at %u baud, simulated chips with timing on, median of %d\n",
        benchsetup::kBaud, kRepeats);
    std::printf("%-7s %9s %7s %12s %7s\n", "boards", "wall s", "x one", "host CPU s", "x one");
    Figures one;
    bool sound = true;
    // One board has to come first: its figures are the divisor for both ratio columns.
    for (const int boards : {1, 4}) {
        std::vector<Figures> runs;
        for (int run = 0; run < kRepeats; ++run)
            runs.push_back(flash_boards(boards, image_path, image));
        const Figures figures = median(runs);
        if (boards == 1)
            one = figures;
        std::printf("%-7d %9.2f %7.2f %12.2f %7.2f%s\n", boards, figures.wall, figures.wall / one.wall, figures.cpu,
            figures.cpu / one.cpu, figures.all_passed ? "" : "  (a board did not pass or its flash differs)");
        sound = sound && figures.all_passed;
    }
    std::printf("Targets: four boards at most 1.15x one board's wall time and 2x its host CPU time.\n");
    // A negative result means the swapped board was not flashed, so it has to be ruled out before
    // comparing with the 0.5 s limit, which it would otherwise meet.
    const double swap_start = board_swap_start_seconds(image_path);
    if (swap_start < 0)
        std::printf("A board swapped on a fixed port: not flashed\n");
    else
        std::printf("A board swapped on a fixed port starts its flash %.2f s after its power-on banner (target 0.5 s)\n", swap_start);
    return sound && swap_start >= 0 && swap_start <= 0.5 ? 0 : 1;
}
