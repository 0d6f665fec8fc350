#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The host's side of the loader's framing: command packets, SLIP, reply
// fields. Written apart from the simulator's own code on purpose.
namespace simclient {

using Bytes = std::vector<std::uint8_t>;

// Opens and closes every SLIP frame.
inline constexpr std::uint8_t kFrameEnd = 0xC0;

struct Reply {
    std::uint8_t direction = 0;
    std::uint8_t opcode = 0;
    std::uint16_t length = 0;
    std::uint32_t value = 0;
    Bytes data; // including the ROM's 4 status bytes

    bool wellFormed() const { return direction == 1 && data.size() == length && data.size() >= 4; }
    std::uint8_t status() const { return data.size() >= 4 ? data[data.size() - 4] : 0xFF; }
    std::uint8_t error() const { return data.size() >= 4 ? data[data.size() - 3] : 0xFF; }
    Bytes body() const { return data.size() >= 4 ? Bytes(data.begin(), data.end() - 4) : Bytes{}; }
};

// Packs little-endian u32 words.
Bytes words(std::initializer_list<std::uint32_t> values);
// The little-endian u32 at `at`.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint8_t blockChecksum(std::span<const std::uint8_t> payload);
// The data of a *_DATA command: length, sequence, 0, 0, payload.
Bytes dataBlock(std::uint32_t sequence, std::span<const std::uint8_t> payload);
Bytes zlibCompress(std::span<const std::uint8_t> data);
// SLIP-wraps a whole command packet.
Bytes encodeCommand(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum = 0);
// The content of one frame with its escapes undone; nothing on a bad escape.
std::optional<Bytes> slipUnescape(std::span<const std::uint8_t> content);
// The packet fields, or nothing when it is shorter than a header.
std::optional<Reply> parseReply(std::span<const std::uint8_t> packet);

// A stretch of received bytes, cut the way the ROM sends them: each frame
// between its own pair of C0s, so C0 C0 is an empty frame. Bytes outside
// frames (the boot banner) are kept as text.
struct WireCapture {
    std::vector<Bytes> packets; // unescaped; empty for an empty frame
    std::string text;
    bool badEscape = false;
};
WireCapture splitWire(std::span<const std::uint8_t> wire);

} // namespace simclient
