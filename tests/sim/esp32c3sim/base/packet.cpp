/*
 * Converts between raw frame bytes and the Request and Response structs, with multi-byte fields in
 * little-endian order. parseRequest splits an incoming frame into an 8-byte header and its data,
 * and encodeResponse writes a header of the same size, the payload and the status bytes. The
 * functions share no state, so the order of calls does not matter.
 */
#include "esp32c3sim/base/packet.h"

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim {

namespace {
constexpr std::size_t kHeaderSize = 8;
constexpr std::uint8_t kRequestDirection = 0x00;
} // namespace

std::string_view opcodeName(std::uint8_t opcode)
{
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::FlashBegin: return "FLASH_BEGIN";
    case Opcode::FlashData: return "FLASH_DATA";
    case Opcode::FlashEnd: return "FLASH_END";
    case Opcode::MemBegin: return "MEM_BEGIN";
    case Opcode::MemEnd: return "MEM_END";
    case Opcode::MemData: return "MEM_DATA";
    case Opcode::Sync: return "SYNC";
    case Opcode::WriteReg: return "WRITE_REG";
    case Opcode::ReadReg: return "READ_REG";
    case Opcode::SpiSetParams: return "SPI_SET_PARAMS";
    case Opcode::SpiAttach: return "SPI_ATTACH";
    case Opcode::ChangeBaudrate: return "CHANGE_BAUDRATE";
    case Opcode::FlashDeflBegin: return "FLASH_DEFL_BEGIN";
    case Opcode::FlashDeflData: return "FLASH_DEFL_DATA";
    case Opcode::FlashDeflEnd: return "FLASH_DEFL_END";
    case Opcode::SpiFlashMd5: return "SPI_FLASH_MD5";
    case Opcode::GetSecurityInfo: return "GET_SECURITY_INFO";
    }
    return "UNKNOWN";
}

bool isRomOpcode(std::uint8_t opcode)
{
    // Compares the text, so this literal must match the fallback in opcodeName, or every byte
    // value would pass as a ROM opcode.
    return opcodeName(opcode) != "UNKNOWN";
}

std::optional<Request> parseRequest(std::span<const std::uint8_t> frame)
{
    // The size test comes first, so an empty frame never reaches frame[0].
    if (frame.size() < kHeaderSize || frame[0] != kRequestDirection)
        return std::nullopt;
    Request request;
    request.opcode = frame[1];
    // Kept as sent and not compared with the real data size; a frame of exactly 8 bytes gives
    // empty data.
    request.declaredLength = readLe16(frame, 2);
    request.checksum = readLe32(frame, 4);
    request.data.assign(frame.begin() + kHeaderSize, frame.end());
    return request;
}

std::vector<std::uint8_t> encodeResponse(const Response& response)
{
    constexpr std::size_t kStatusSize = 4;
    std::vector<std::uint8_t> packet;
    packet.reserve(kHeaderSize + response.payload.size() + kStatusSize);
    packet.push_back(response.direction);
    packet.push_back(response.opcode);
    // The length field covers the status bytes too: an empty payload gives 4, a 16-byte one 20.
    appendLe16(packet, static_cast<std::uint16_t>(response.payload.size() + kStatusSize));
    appendLe32(packet, response.value);
    packet.insert(packet.end(), response.payload.begin(), response.payload.end());
    packet.push_back(response.ok() ? 0 : 1);
    packet.insert(packet.end(), response.statusTail.begin(), response.statusTail.end());
    return packet;
}

std::uint8_t dataChecksum(std::span<const std::uint8_t> payload)
{
    // An empty payload yields 0xEF itself; the bytes 01 02 give 0xEF ^ 0x03 = 0xEC.
    std::uint8_t checksum = 0xEF;
    for (const std::uint8_t byte : payload)
        checksum ^= byte;
    return checksum;
}

} // namespace esp32c3sim
