/*
 * Reads and appends little-endian values byte by byte, so the host's byte order and alignment do
 * not matter.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Little-endian field access: every multi-byte field of the loader protocol is
// little-endian.
namespace esp32c3sim {

// Does no bounds check: the caller makes sure that offset + 1 lies within the span.
inline std::uint16_t readLe16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise reach
    // an int's sign bit.
    return static_cast<std::uint32_t>(bytes[offset])
        | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[offset + 2]) << 16)
        | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace esp32c3sim
