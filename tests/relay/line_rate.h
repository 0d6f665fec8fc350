#pragma once

#include <cstdint>
#include <optional>

namespace relay {

// The line rate set on a terminal, whatever way it was set; nothing when it
// cannot be read.
std::optional<std::uint32_t> readLineRate(int fd);
bool setLineRate(int fd, std::uint32_t rate);

} // namespace relay
