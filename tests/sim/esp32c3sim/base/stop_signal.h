#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace esp32c3sim {

using SteadyClock = std::chrono::steady_clock;

// Lets another thread end the serving loop at once, even while it sleeps until
// a line or flash deadline: every wait here is a poll on a self-pipe.
class StopSignal {
public:
    enum class Wake { Ready, Timeout, Stopped };

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe from any thread.
    void raise();
    bool raised() const { return raised_.load(); }

    // False when stopped before the deadline.
    bool sleepUntil(SteadyClock::time_point deadline) const;
    // Waits until `fd` has the `events` (poll(2) bits) or the deadline passes.
    Wake waitFor(int fd, short events, std::optional<SteadyClock::time_point> deadline) const;

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::atomic<bool> raised_{false};
};

} // namespace esp32c3sim
