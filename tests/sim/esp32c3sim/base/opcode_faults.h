#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/packet.h"

namespace esp32c3sim {

// Counts commands by opcode as they come off the line and applies the plan's
// opcode faults to the ones they name.
class OpcodeFaults {
public:
    explicit OpcodeFaults(std::vector<FaultPlan::OpcodeFault> faults);

    // Takes one command before the chip reads it: corrupts it where a fault
    // says so. True when its reply is to be lost.
    bool take(Request& request);

private:
    std::vector<FaultPlan::OpcodeFault> faults_;
    std::array<std::uint64_t, 256> seen_{};
};

} // namespace esp32c3sim
