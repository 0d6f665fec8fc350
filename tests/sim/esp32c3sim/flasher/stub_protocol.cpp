/*
 * Builds the stub's replies and its greeting, whose numbers go out little-endian.
 */
#include "esp32c3sim/flasher/stub_protocol.h"

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim::stub {

Response success(std::uint8_t opcode, std::uint32_t value, std::vector<std::uint8_t> body)
{
    return Response{opcode, value, std::move(body), RomError::None, {0, 0, 0}};
}

Response failure(std::uint8_t opcode, Error error, std::uint32_t value)
{
    // The code goes in twice, as the error field and as the first of the three last values: BadCrc
    // puts 0xCB in both.
    const auto code = static_cast<std::uint8_t>(error);
    return Response{opcode, value, {}, static_cast<RomError>(code), {code, 0, 0}};
}

std::vector<std::uint8_t> greeting(Link link)
{
    std::vector<std::uint8_t> packet{'O', 'H', 'A', 'I'};
    appendLe32(packet, kProtocolVersion);
    appendLe32(packet, kMaxBlock);
    appendLe32(packet, static_cast<std::uint32_t>(link));
    return packet;
}

} // namespace esp32c3sim::stub
