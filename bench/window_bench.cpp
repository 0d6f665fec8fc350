// The window's own cost: time from process start to the first paint of the
// main window, and resident memory once it has sat idle. Each measurement runs
// the real program (same construction as the shipped one) in a fresh process.
#include "program.h"
#include "program_driver.h"

#include "engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace program_driver;

constexpr int STARTUP_RUNS = 15;
constexpr int IDLE_MS = 3000;
const QString FIRST_PAINT = QStringLiteral("--first-paint");
const QString IDLE_RSS = QStringLiteral("--idle-rss");

// Resident set size in KiB, where the system tells it (Linux).
long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

class FirstPaintWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            auto* root = static_cast<QWidget*>(watched);
            // After this paint event has been handled, the frame is drawn.
            QTimer::singleShot(0, root, [root] {
                say(QStringLiteral("painted on ") + QGuiApplication::platformName());
                if (QCoreApplication::arguments().contains(IDLE_RSS))
                    QTimer::singleShot(IDLE_MS, root, [root] {
                        say(QStringLiteral("rss_kib %1").arg(resident_kib()));
                        root->close();
                    });
                else
                    root->close();
            });
        }
        return false;
    }

private:
    bool _seen = false;
};

void watch_first_paint()
{
    if (!in_window_process())
        return;
    QTimer::singleShot(0, [] {
        if (QWidget* root = main_window())
            root->installEventFilter(new FirstPaintWatcher(root));
    });
}

Q_COREAPP_STARTUP_FUNCTION(watch_first_paint)

// Starts this program in `mode` and returns what it said; `elapsed_ms` is the
// time from starting the process to its "painted" line.
QByteArray run_window_process(const QString& mode, double& elapsed_ms)
{
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice()); // the toolkit's own chatter
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    QByteArray said;
    elapsed_ms = -1;
    while (child.waitForReadyRead(30000)) {
        said += child.readAllStandardOutput();
        if (elapsed_ms < 0 && said.contains("painted"))
            elapsed_ms = clock.nsecsElapsed() / 1e6;
    }
    child.waitForFinished(30000);
    return said + child.readAllStandardOutput();
}

// The rest of the line after `key` in what a child said.
QByteArray value_after(const QByteArray& said, const QByteArray& key)
{
    const qsizetype at = said.indexOf(key);
    return at < 0 ? QByteArray() : said.mid(at + key.size()).split('\n').first();
}

int run_benchmark()
{
    std::vector<double> startup_ms;
    for (int run = 0; run < STARTUP_RUNS; ++run) {
        double elapsed = 0;
        run_window_process(FIRST_PAINT, elapsed);
        if (elapsed < 0) {
            std::fprintf(stderr, "the window never painted\n");
            return 1;
        }
        startup_ms.push_back(elapsed);
    }
    std::sort(startup_ms.begin(), startup_ms.end());
    double ignored = 0;
    const QByteArray idle = run_window_process(IDLE_RSS, ignored);
    const long rss = value_after(idle, "rss_kib ").toLong();

    std::printf("window start-up to first paint (%s, %d runs): median %.1f ms, best %.1f ms\n",
        value_after(idle, "painted on ").constData(), STARTUP_RUNS, startup_ms[startup_ms.size() / 2], startup_ms.front());
    if (rss > 0)
        std::printf("window resident memory after %d s idle: %.1f MiB\n", IDLE_MS / 1000, rss / 1024.0);
    else
        std::printf("window resident memory: not available on this system\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == FIRST_PAINT || arg == IDLE_RSS)
            return run_program(argc, argv, {system_serial_ports, Dialogs::native(), engine::run});
    }
    QCoreApplication runner(argc, argv);
    return run_benchmark();
}
