/*
 * Writes one text line per command to an optional trace file, stamped with the seconds since a
 * start time given by the caller. The open file handle doubles as the on/off switch: it stays null
 * without a path, and recording then returns at once.
 */
#include "esp32c3sim/trace_log.h"

#include <stdexcept>
#include <string>

namespace esp32c3sim {

TraceLog::TraceLog(const std::optional<std::filesystem::path>& path, SteadyClock::time_point start)
    : start_(start)
{
    if (!path)
        return;
    // Mode "w" empties an existing file, and "e" closes the handle on exec so child processes
    // don't inherit it.
    file_ = std::fopen(path->c_str(), "we");
    if (!file_)
        throw std::runtime_error("cannot open trace file " + path->string());
}

TraceLog::~TraceLog()
{
    if (file_)
        std::fclose(file_);
}

void TraceLog::record(const Request& request, const LoaderOutcome& outcome, bool replyLost)
{
    if (!file_)
        return;
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
    const std::string name(opcodeName(request.opcode));
    // This test comes first because front() below needs at least one reply. A dropped line wins
    // over an empty reply list.
    if (outcome.dropLine || outcome.replies.empty()) {
        std::fprintf(file_, "+%.6fs op=0x%02x %s len=%zu %s\n", seconds, request.opcode, name.c_str(),
                     request.data.size(), outcome.dropLine ? "dropped" : "no reply");
    } else {
        // Only the first reply is logged, so a command with several replies still makes one line.
        const Response& reply = outcome.replies.front();
        std::fprintf(file_, "+%.6fs op=0x%02x %s len=%zu status=%d error=0x%02x%s\n", seconds, request.opcode,
                     name.c_str(), request.data.size(), reply.ok() ? 0 : 1, static_cast<unsigned>(reply.error),
                     replyLost ? " lost" : "");
    }
    std::fflush(file_);
}

} // namespace esp32c3sim
