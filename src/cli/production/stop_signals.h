#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace cli {

// Ctrl-C and SIGTERM (and, on Windows, closing the console) turned into
// calls of `on_stop` on an ordinary thread of this object's, where taking
// locks and printing are safe. Construct it before starting other threads:
// on POSIX the signals are blocked for every thread started afterwards and
// collected here.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> on_stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void watch();

    std::function<void()> _on_stop;
    std::atomic<bool> _done{false};
    std::thread _watcher;
};

} // namespace cli
