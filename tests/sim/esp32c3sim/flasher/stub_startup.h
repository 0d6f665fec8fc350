#pragma once

#include <chrono>
#include <cstdint>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/flash/flash_timing.h"

namespace esp32c3sim {

// How long our RAM flasher spends on the flash at its start, before it
// greets: resume, the wait for idle, the JEDEC ID, the status registers its
// maker lets it read, the suspend bits, and where the protect bits are set,
// their clearing and the read that checks it. Each SPI1 user transaction
// costs its clocks at the 40 MHz SPI clock the read model takes
// (NorFlashTimings::readPerByte) plus about 200 CPU cycles at 40 MHz of
// register work (the phases set and restored, the trigger, the polls).
// A flash that never goes idle holds the stub for its whole bound. An
// estimate from the clocks, not a measurement.
std::chrono::nanoseconds stubFlashStartupTime(const FaultPlan& faults, const NorFlashTimings& timings = {});

} // namespace esp32c3sim
