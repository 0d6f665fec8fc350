#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "esp32c3sim/base/packet.h"

namespace esp32c3sim {

// What the loader decided about one command. The caller owns the line, so it
// does the waiting, the sending and the baud switch.
struct LoaderOutcome {
    // What the chip runs once the replies are out.
    enum class Next {
        Loader,      // keeps serving commands
        UserCode,    // jumped to the application: the loader is gone
        Reboot,      // software reset: a new banner and a fresh loader at the boot rate
        Crashed,     // a fault inside the ROM: never answers again
        RamProgram,  // MEM_END jumped to code uploaded into RAM
    };

    std::vector<Response> replies;
    // Time the chip spends on the command (flash erase/program) before replying.
    std::chrono::nanoseconds busy{};
    // Rate to switch to once the replies have left at the old one.
    std::optional<std::uint32_t> newBaud;
    // An empty frame (C0 C0) follows the replies, at the new rate if any.
    bool emptyFrameAfter = false;
    // A packet the chip sends on its own once the replies are out (a RAM
    // flasher's greeting); empty for none.
    std::vector<std::uint8_t> unsolicitedAfter;
    // How long the code that now runs works before it sends that packet.
    std::chrono::nanoseconds unsolicitedDelay{};
    // Cut the line instead of answering.
    bool dropLine = false;
    Next next = Next::Loader;

    static LoaderOutcome success(std::uint8_t opcode, std::uint32_t value = 0,
                                 std::vector<std::uint8_t> payload = {})
    {
        LoaderOutcome outcome;
        outcome.replies.push_back(Response{opcode, value, std::move(payload), RomError::None, {}});
        return outcome;
    }

    static LoaderOutcome failure(std::uint8_t opcode, RomError error)
    {
        LoaderOutcome outcome;
        outcome.replies.push_back(Response{opcode, 0, {}, error, {}});
        return outcome;
    }
};

} // namespace esp32c3sim
