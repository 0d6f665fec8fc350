#include "esp32c3sim/flasher/stub_protocol.h"

#include <zlib.h>

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim::stub {

namespace {

// The last two status bytes: the low half of a CRC-32 over op to error.
Response sealed(Response response)
{
    const std::vector<std::uint8_t> packet = encodeResponse(response);
    const auto crc = crc32(0, packet.data() + 1, static_cast<uInt>(packet.size() - 3));
    response.statusTail[1] = static_cast<std::uint8_t>(crc);
    response.statusTail[2] = static_cast<std::uint8_t>(crc >> 8);
    return response;
}

} // namespace

Response success(std::uint8_t opcode, std::uint32_t value, std::vector<std::uint8_t> body)
{
    return sealed(Response{opcode, value, std::move(body), RomError::None, {0, 0, 0}});
}

Response failure(std::uint8_t opcode, Error error, std::uint32_t value)
{
    const auto code = static_cast<std::uint8_t>(error);
    return sealed(Response{opcode, value, {}, static_cast<RomError>(code), {code, 0, 0}});
}

bool crcHolds(const Request& request)
{
    const std::uint8_t head[] = {request.opcode, static_cast<std::uint8_t>(request.declaredLength),
                                 static_cast<std::uint8_t>(request.declaredLength >> 8)};
    uLong crc = crc32(0, head, sizeof head);
    if (!request.data.empty())
        crc = crc32(crc, request.data.data(), static_cast<uInt>(request.data.size()));
    return static_cast<std::uint32_t>(crc) == request.checksum;
}

std::vector<std::uint8_t> greeting(Link link, const FlashCheck& flash)
{
    std::vector<std::uint8_t> packet{'O', 'H', 'A', 'I'};
    appendLe32(packet, kProtocolVersion);
    appendLe32(packet, kMaxBlock);
    appendLe32(packet, static_cast<std::uint32_t>(link));
    appendLe32(packet, flash.jedecId);
    appendLe32(packet, flash.error ? static_cast<std::uint32_t>(*flash.error) : 0);
    return packet;
}

} // namespace esp32c3sim::stub
