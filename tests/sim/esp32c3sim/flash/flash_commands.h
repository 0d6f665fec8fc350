#pragma once

#include <cstdint>
#include <optional>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flash/flash_timing.h"
#include "esp32c3sim/flash/flash_write_session.h"
#include "esp32c3sim/flash/md5_timing.h"

namespace esp32c3sim {

// The ROM commands that touch the SPI flash: BEGIN/DATA/END in both the plain
// and the deflate flavour, and SPI_FLASH_MD5. They need SPI_ATTACH first.
class FlashCommands {
public:
    // The largest block either BEGIN takes.
    static constexpr std::uint32_t kMaxBlockSize = 0x1800;

    FlashCommands(FlashMemory& flash, FaultPlan faults);

    void attach() { attached_ = true; }
    // SPI_SET_PARAMS' total size. Only Secure Download Mode holds writes to
    // it; until it is set there the ROM takes the flash for 2 MB.
    void setSize(std::uint32_t size) { declaredSize_ = size; }
    // Back to the state after reset: detached, no write.
    void reset();

    LoaderOutcome begin(const Request& request, FlashWriteSession::Kind kind);
    LoaderOutcome data(const Request& request, FlashWriteSession::Kind kind);
    LoaderOutcome end(const Request& request);
    LoaderOutcome md5(const Request& request) const;

private:
    FlashMemory& flash_;
    FaultPlan faults_;
    FlashTimingModel timing_;
    Md5Timing md5Timing_;
    bool attached_ = false;
    std::optional<std::uint32_t> declaredSize_;
    std::optional<FlashWriteSession> session_;
    std::uint64_t dataBytesReceived_ = 0;
};

} // namespace esp32c3sim
