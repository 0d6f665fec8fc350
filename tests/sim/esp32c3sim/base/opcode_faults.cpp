/*
 * Matches each command's opcode and running count against the plan, then reports a lost reply or
 * flips a bit in place. Every call advances the count, so a command must pass through take just
 * once.
 */
#include "esp32c3sim/base/opcode_faults.h"

#include <utility>

namespace esp32c3sim {

OpcodeFaults::OpcodeFaults(std::vector<FaultPlan::OpcodeFault> faults)
    : faults_(std::move(faults))
{
}

bool OpcodeFaults::take(Request& request)
{
    // Incremented before the comparison, so counting starts at 1: nth == 1 hits the first command
    // with that opcode.
    const std::uint64_t count = ++seen_[request.opcode];
    bool replyLost = false;
    for (const FaultPlan::OpcodeFault& fault : faults_) {
        if (fault.opcode != request.opcode || fault.nth != count)
            continue;
        switch (fault.kind) {
        case FaultPlan::OpcodeFault::Kind::ReplyLost:
            replyLost = true;
            break;
        case FaultPlan::OpcodeFault::Kind::CommandCorrupt:
            // One bit of the payload: the checksum, or our flasher's CRC,
            // no longer holds.
            if (!request.data.empty())
                request.data.back() ^= 0x01;
            else
                request.checksum ^= 0x01;
            break;
        }
    }
    return replyLost;
}

} // namespace esp32c3sim
