#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace esp32c3sim {

enum class Opcode : std::uint8_t {
    FlashBegin = 0x02,
    FlashData = 0x03,
    FlashEnd = 0x04,
    MemBegin = 0x05,
    MemEnd = 0x06,
    MemData = 0x07,
    Sync = 0x08,
    WriteReg = 0x09,
    ReadReg = 0x0A,
    SpiSetParams = 0x0B,
    SpiAttach = 0x0D,
    ChangeBaudrate = 0x0F,
    FlashDeflBegin = 0x10,
    FlashDeflData = 0x11,
    FlashDeflEnd = 0x12,
    SpiFlashMd5 = 0x13,
    GetSecurityInfo = 0x14,
};

// "UNKNOWN" for opcodes the ROM does not implement.
std::string_view opcodeName(std::uint8_t opcode);
bool isRomOpcode(std::uint8_t opcode);

// Second status byte of a failed reply.
enum class RomError : std::uint8_t {
    None = 0x00,
    InvalidMessage = 0x05,
    FailedToAct = 0x06,
    InvalidCrc = 0x07,
    FlashWriteError = 0x08,
    FlashReadError = 0x09,
    ReadLengthTooLong = 0x0A,
    DeflateError = 0x0B,
    // An encrypted BEGIN where DIS_DOWNLOAD_MANUAL_ENCRYPT is burnt.
    EncryptionDisabled = 0x64,
};

struct Request {
    std::uint8_t opcode = 0;
    std::uint16_t declaredLength = 0;
    std::uint32_t checksum = 0;
    std::vector<std::uint8_t> data;
};

// Reads a host-to-chip packet out of a SLIP frame. Frames that are not
// commands (wrong direction byte, shorter than the header) yield nothing: the
// ROM has no opcode to answer them with.
std::optional<Request> parseRequest(std::span<const std::uint8_t> frame);

struct Response {
    std::uint8_t opcode = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> payload; // before the status bytes
    // What went wrong; None makes status byte 0 read 0.
    RomError error = RomError::None;
    // Status bytes 1..3 as they go out. The ROM leaves stale content here
    // (see ReplyFields), so they are not derived from `error`.
    std::array<std::uint8_t, 3> statusTail{};
    // 1 on every reply the loader sends; see RomLoader for the one place the
    // ROM sends 0.
    std::uint8_t direction = 0x01;

    bool ok() const { return error == RomError::None; }
};

// The packet bytes, ending in the ROM's four status bytes: 0 or 1, then
// `statusTail`.
std::vector<std::uint8_t> encodeResponse(const Response& response);

// Seed 0xEF, XOR of every byte: the checksum of *_DATA payloads.
std::uint8_t dataChecksum(std::span<const std::uint8_t> payload);

} // namespace esp32c3sim
