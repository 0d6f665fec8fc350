#pragma once

#include <optional>

#include "esp32c3sim/rom/loaded_program.h"

namespace esp32c3sim {

// The committed build of our RAM flasher (stub/) as a host uploads it: text
// and data at their addresses, and the entry point. Empty in a build without
// the stub's image.
std::optional<LoadedProgram> committedStubImage();

} // namespace esp32c3sim
