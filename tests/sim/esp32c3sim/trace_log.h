#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/base/stop_signal.h"

namespace esp32c3sim {

// One line per decoded command, flushed at once so a test can read the file
// while the simulator runs:
//   +12.345678s op=0x11 FLASH_DEFL_DATA len=1040 status=0 error=0x00
// A command answered by cutting the line shows "dropped" instead of a status,
// one that gets no reply "no reply", and a reply lost by the lost-reply fault
// ends in "lost".
class TraceLog {
public:
    // Without a path every call is a no-op. Throws std::runtime_error.
    TraceLog(const std::optional<std::filesystem::path>& path, SteadyClock::time_point start);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    void record(const Request& request, const LoaderOutcome& outcome, bool replyLost);

private:
    std::FILE* file_ = nullptr;
    SteadyClock::time_point start_;
};

} // namespace esp32c3sim
