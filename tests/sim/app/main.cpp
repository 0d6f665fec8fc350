// esp32c3-sim: a simulated ESP32-C3 in UART download mode behind a
// pseudo-terminal. The first line of standard output is the device path.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include "esp32c3sim/simulator.h"

namespace {

using esp32c3sim::Simulator;

// SIGINT/SIGTERM are blocked everywhere and collected by one thread, which
// asks the simulator to stop; no signal handler, no shared flag.
class StopOnSignals {
public:
    // The thread gets its own copy of the signal set but only a reference to the simulator, which
    // must outlive this object.
    explicit StopOnSignals(const sigset_t& signals, Simulator& simulator)
        : watcher_([this, signals, &simulator] { watch(signals, simulator); })
    {
    }

    // Ends the watcher even when no signal came; the join waits for at most about one poll
    // interval, 200 ms.
    ~StopOnSignals()
    {
        done_.store(true);
        watcher_.join();
    }

private:
    void watch(const sigset_t& signals, Simulator& simulator)
    {
        const timespec pollInterval{0, 200'000'000};
        while (!done_.load()) {
            // Returns the signal's number, or -1 when the interval runs out, and then done_ is
            // looked at again.
            if (sigtimedwait(&signals, nullptr, &pollInterval) > 0) {
                simulator.stop();
                return;
            }
        }
    }

    // Declared before watcher_ because members are initialised in this order and the thread reads
    // the flag at once.
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = esp32c3sim::parseCommandLine(arguments);
    if (parsed.helpRequested) {
        std::printf("%.*s\n", static_cast<int>(esp32c3sim::usageLine().size()), esp32c3sim::usageLine().data());
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "esp32c3-sim: %s\n%.*s\n", parsed.error.c_str(),
                     static_cast<int>(esp32c3sim::usageLine().size()), esp32c3sim::usageLine().data());
        return 2;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread is started: new threads inherit the mask, and one without it
    // could take the signal and end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Simulator simulator(*parsed.options);
        std::printf("%s\n", simulator.devicePath().c_str());
        // Standard output to a pipe is buffered in full, so without the flush a parent waiting for
        // the path would hang.
        std::fflush(stdout);
        {
            // The inner scope joins the watcher before the simulator it refers to is destroyed.
            StopOnSignals stopper(stopSignals, simulator);
            simulator.run();
        }
        if (simulator.lineDropped())
            std::fprintf(stderr, "esp32c3-sim: line dropped as requested (drop-after)\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "esp32c3-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
