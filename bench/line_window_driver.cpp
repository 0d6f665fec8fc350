// The real line window with the given ports as board ports (the simulated
// chips' pseudo-terminals, beside the system's), and a user who types the
// firmware path and presses start. Says on standard output:
//   line_ms N             from the click to the last board's end
//   idle_cpu_percent P    the process's CPU, of one core, while the line then
//                         waits for more boards
// then stops the line and closes the window.
// Usage: PROGRAM FIRMWARE PORT...
#include "line_program.h"
#include "port_scan_cache.h"
#include "line_window_probe.h"

#include "engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using program_driver::say;

constexpr int kIdleMs = 10000;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void close_when_stopped(QWidget* root)
{
    if (line_probe::start_button(*root).text() == QStringLiteral("开始")) {
        root->close();
        return;
    }
    QTimer::singleShot(50, root, [root] { close_when_stopped(root); });
}

void measure_idle(QWidget* root)
{
    const double cpu_before = cpu_seconds();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QTimer::singleShot(kIdleMs, root, [root, cpu_before, clock] {
        const double percent = 100.0 * (cpu_seconds() - cpu_before) / (clock->nsecsElapsed() / 1e9);
        say(QStringLiteral("idle_cpu_percent %1").arg(percent, 0, 'f', 3));
        line_probe::start_button(*root).click();
        close_when_stopped(root);
    });
}

void wait_for_the_boards(QWidget* root, std::shared_ptr<QElapsedTimer> clock, int boards)
{
    if (line_probe::all_tiles_ended(*root) && line_probe::tiles(*root).size() == boards) {
        say(QStringLiteral("line_ms %1").arg(clock->nsecsElapsed() / 1e6, 0, 'f', 1));
        line_probe::say_tiles(*root);
        measure_idle(root);
        return;
    }
    QTimer::singleShot(10, root, [root, clock, boards] { wait_for_the_boards(root, clock, boards); });
}

void start_when_shown()
{
    QWidget* root = line_probe::line_window();
    const int boards = int(QCoreApplication::arguments().size()) - 2;
    if (!root || line_probe::tiles(*root).size() != boards) {
        QTimer::singleShot(10, start_when_shown);
        return;
    }
    root->findChild<QLineEdit*>(QStringLiteral("firmwarePath"))->setText(QCoreApplication::arguments().at(1));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    line_probe::start_button(*root).click();
    wait_for_the_boards(root, clock, boards);
}

void drive_the_window()
{
    if (program_driver::in_window_process())
        QTimer::singleShot(0, start_when_shown);
}

Q_COREAPP_STARTUP_FUNCTION(drive_the_window)

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FIRMWARE PORT...\n", argv[0]);
        return 2;
    }
    QList<SerialPortEntry> boards;
    for (int i = 2; i < argc; ++i)
        boards.append({QString::fromLocal8Bit(argv[i]), quint16(0x303A)});
    // The system's ports as the shipped program scans them, plus the simulated boards.
    const PortEnumerator system = cached_system_serial_ports();
    const auto ports = [system, boards] { return system() + boards; };
    const QTemporaryDir records;
    return run_line_program(argc, argv, {ports, engine::openSerialPort, Dialogs::native(), choose_record_file_natively,
        QDir(records.path()).filePath(QStringLiteral("boards.jsonl"))});
}
