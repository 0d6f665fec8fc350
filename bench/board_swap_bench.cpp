/*
 * Runs a production line on its own thread against one simulated chip and times how soon it
 * notices each replaced board. The line's text output is the only signal: Watched timestamps start
 * messages and counts endings under a mutex, while the calling thread blocks on those counts. The
 * first board is only waited for, and each later swap adds one latency.
 */
#include "board_swap_bench.h"

#include "bench_flash_setup.h"
#include "esp32c3sim/simulator.h"
#include "production_line.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSwaps = 3;
constexpr auto kGiveUp = std::chrono::seconds(60);

// The line's output, with the time each board's run started and ended.
class Watched {
public:
    void line(const QString& text)
    {
        const std::lock_guard lock(_mutex);
        if (text.endsWith(QStringLiteral(": board found, connecting")))
            _starts.push_back(Clock::now());
        if (text.contains(QStringLiteral(": passed in ")) || text.contains(QStringLiteral(": failed after ")))
            ++_ended;
        _changed.notify_all();
    }
    // The count is a running total since construction, and failed runs count too. An ending that
    // came before the call still satisfies it; false means 60 seconds passed without reaching the
    // count.
    bool wait_for_ended(int count)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, kGiveUp, [&] { return _ended >= count; });
    }
    std::vector<Clock::time_point> starts() const
    {
        const std::lock_guard lock(_mutex);
        return _starts;
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Clock::time_point> _starts;
    int _ended = 0;
};

} // namespace

double board_swap_start_seconds(const QString& image_path)
{
    QTemporaryDir dir;
    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.mac = {0x34, 0x85, 0x18, 0x00, 0x01, 0x00};
    esp32c3sim::Simulator chip(options);
    chip.start();
    const QString port = QString::fromStdString(chip.devicePath());

    Watched watched;
    production::ProductionSetup setup;
    setup.job.write = engine::BoardWrite(benchsetup::profileArgs(QString(), image_path),
        engine::Console({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal));
    setup.job.open_link = engine::openSerialPort;
    setup.list_ports = [port] { return QList<SerialPortEntry>{{port, quint16(0x303A)}}; };
    setup.watch = true;
    production::LineOutput output([&](const QString& text) { watched.line(text.trimmed()); });
    production::ProductionLine line(std::move(setup), output);
    std::thread running([&] { line.run(); });

    std::vector<double> latencies;
    bool sound = watched.wait_for_ended(1);
    for (int swap = 1; sound && swap <= kSwaps; ++swap) {
        // The operator's hands: past the finished board's own restart.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Taken before the board is placed, so the time spent in that call is part of the latency.
        const Clock::time_point placed = Clock::now();
        chip.placeNewBoard({0x34, 0x85, 0x18, 0x00, 0x01, static_cast<std::uint8_t>(swap)});
        // Exactly one start per board is required: after swap 2 there must be three, or back()
        // might not be this board's first start.
        sound = watched.wait_for_ended(swap + 1) && watched.starts().size() == std::size_t(swap + 1);
        if (sound)
            latencies.push_back(std::chrono::duration<double>(watched.starts().back() - placed).count());
    }
    line.request_stop();
    line.request_stop();
    // The thread uses line by reference, so it must finish before the locals are destroyed.
    running.join();
    if (!sound || latencies.empty())
        return -1;
    // With three latencies, index 1 is the median: 0.9, 0.4 and 0.6 give 0.6.
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    return latencies[latencies.size() / 2];
}
