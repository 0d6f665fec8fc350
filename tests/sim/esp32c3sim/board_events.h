#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "esp32c3sim/rom/chip_identity.h"
#include "esp32c3sim/rom/register_map.h"

namespace esp32c3sim {

// What happens to the board from outside the serving thread: a reset by the
// host's modem lines, the board pulled, another placed. Safe from any thread;
// the serving loop takes each, and the latest of a kind wins.
class BoardEvents {
public:
    void reset(ResetCause cause) { pendingReset_.store(static_cast<int>(cause) + 1); }
    void pull() { pullPending_.store(true); }
    void placeNewBoard(const RegisterMap::Mac& mac)
    {
        const std::lock_guard lock(boardMutex_);
        pendingBoard_ = mac;
    }

    std::optional<ResetCause> takeReset()
    {
        const int pending = pendingReset_.exchange(0);
        return pending == 0 ? std::nullopt : std::optional(static_cast<ResetCause>(pending - 1));
    }
    bool takePull() { return pullPending_.exchange(false); }
    std::optional<RegisterMap::Mac> takeNewBoard()
    {
        const std::lock_guard lock(boardMutex_);
        return std::exchange(pendingBoard_, std::nullopt);
    }

private:
    std::atomic<int> pendingReset_{0}; // a ResetCause + 1; 0 for none
    std::atomic<bool> pullPending_{false};
    std::mutex boardMutex_;
    std::optional<RegisterMap::Mac> pendingBoard_;
};

} // namespace esp32c3sim
