/*
 * Makes blocking waits interruptible by polling a pipe alongside the caller's descriptor. raise
 * sets a flag and writes one byte that is never read back, so a stop is permanent and later waits
 * return at once. sleepUntil is waitFor without a descriptor.
 */
#include "esp32c3sim/base/stop_signal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace esp32c3sim {

StopSignal::StopSignal()
{
    int ends[2];
    // Non-blocking, so raise cannot hang on a full pipe.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

StopSignal::~StopSignal()
{
    ::close(readEnd_);
    ::close(writeEnd_);
}

void StopSignal::raise()
{
    // Set before the write, so a waiter woken by the pipe already sees raised() as true.
    raised_.store(true);
    const char byte = 1;
    // A full pipe already wakes every waiter, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(writeEnd_, &byte, 1);
}

bool StopSignal::sleepUntil(SteadyClock::time_point deadline) const
{
    return waitFor(-1, 0, deadline) != Wake::Stopped;
}

StopSignal::Wake StopSignal::waitFor(int fd, short events, std::optional<SteadyClock::time_point> deadline) const
{
    pollfd fds[2] = {{readEnd_, POLLIN, 0}, {fd, events, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    for (;;) {
        if (raised_.load())
            return Wake::Stopped;
        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (deadline) {
            // Recomputed on each pass, so a signal that interrupts the poll does not push the
            // deadline back.
            const auto remaining = *deadline - SteadyClock::now();
            if (remaining <= SteadyClock::duration::zero())
                return Wake::Timeout;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
            // 1.5 s left becomes tv_sec 1 and tv_nsec 500000000.
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPointer = &timeout;
        }
        const int ready = ::ppoll(fds, count, timeoutPointer, nullptr);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("ppoll: ") + std::strerror(errno));
        // Timeout or interruption: the top of the loop decides which result applies.
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0)
            return Wake::Stopped;
        // poll also reports hang-ups and errors that were not asked for, so Ready does not promise
        // readable data.
        if (count == 2 && fds[1].revents != 0)
            return Wake::Ready;
    }
}

} // namespace esp32c3sim
