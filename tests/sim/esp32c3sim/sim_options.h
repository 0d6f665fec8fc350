#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/flasher/committed_stub.h"
#include "esp32c3sim/rom/loaded_program.h"

namespace esp32c3sim {

struct SimOptions {
    std::filesystem::path flashFile;
    std::optional<std::filesystem::path> initialFlash;
    // Line rate and flash busy times; off for fast tests.
    bool timing = true;
    std::optional<std::filesystem::path> traceFile;
    // Added before each command's replies, as a USB serial bridge adds a
    // round trip's worth; applies with or without the timing model.
    std::chrono::milliseconds latency{0};
    FaultPlan faults;
    // The chip's own USB port instead of a UART bridge: no baud, USB full
    // speed, and the ROM's transport record says USB-Serial/JTAG.
    bool usbSerialJtag = false;
    // The upload recognised as our RAM flasher after MEM_END(0, entry); any
    // other upload runs silent. None: every upload is silent.
    std::optional<LoadedProgram> stubImage = committedStubImage();
    // The chip's MAC in its eFuses; RegisterMap::kMac when unset. Boards on
    // one production line each need their own.
    std::optional<std::array<std::uint8_t, 6>> mac;
};

struct ParsedCommandLine {
    std::optional<SimOptions> options; // empty on error or --help
    bool helpRequested = false;
    std::string error;
};

// Parses the arguments after the program name.
ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments);

std::string_view usageLine();

// "34:85:18:00:00:01"; nothing when it is not six hex bytes so.
std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text);

} // namespace esp32c3sim
