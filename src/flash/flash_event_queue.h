#pragma once

#include "flash_event.h"

#include <deque>
#include <mutex>
#include <optional>

// Unbounded FIFO between the flash worker (puts) and the GUI thread (takes,
// never blocking). Shared by pointer so a worker outliving the window stays safe.
class FlashEventQueue {
public:
    void put(FlashEvent event)
    {
        const std::lock_guard lock(_mutex);
        _events.push_back(std::move(event));
    }

    std::optional<FlashEvent> try_take()
    {
        const std::lock_guard lock(_mutex);
        if (_events.empty())
            return std::nullopt;
        std::optional<FlashEvent> event(std::in_place, std::move(_events.front()));
        _events.pop_front();
        return event;
    }

private:
    std::mutex _mutex;
    std::deque<FlashEvent> _events;
};
