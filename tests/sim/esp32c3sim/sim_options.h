#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fault_plan.h"

namespace esp32c3sim {

struct SimOptions {
    std::filesystem::path flashFile;
    std::optional<std::filesystem::path> initialFlash;
    // Line rate and flash busy times; off for fast tests.
    bool timing = true;
    std::optional<std::filesystem::path> traceFile;
    FaultPlan faults;
};

struct ParsedCommandLine {
    std::optional<SimOptions> options; // empty on error or --help
    bool helpRequested = false;
    std::string error;
};

// Parses the arguments after the program name.
ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments);

std::string_view usageLine();

} // namespace esp32c3sim
