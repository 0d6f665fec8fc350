#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace engine {

// The flash's size from its JEDEC ID as our flasher reports it (manufacturer
// in the low byte, then type, then capacity): 2^capacity bytes, the rule
// the makers of these boards' flash follow. None for a capacity byte outside
// 64 KB to 256 MB, which no such part reads.
std::optional<std::uint32_t> flashSizeFromId(std::uint32_t flashId);

// "2MB", "512KB".
QString formatFlashSize(std::uint32_t bytes);

// Why the flasher refuses to write, from its greeting's flash error word:
// the code's meaning, and the status registers it read when it carries them.
QString describeFlashError(std::uint32_t errorWord);

} // namespace engine
