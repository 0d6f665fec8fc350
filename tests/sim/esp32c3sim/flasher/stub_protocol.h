#pragma once

#include <cstdint>
#include <vector>

#include "esp32c3sim/base/packet.h"

// The fixed parts of our RAM flasher's protocol (stub/PROTOCOL.md): its
// limits, its error codes, its reply form and its greeting.
namespace esp32c3sim::stub {

// The largest data block the stub takes, as its greeting announces.
inline constexpr std::uint32_t kMaxBlock = 0x8000;
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kDataHeaderSize = 16;
// Longer requests are dropped whole, unanswered.
inline constexpr std::size_t kMaxRequestData = kDataHeaderSize + kMaxBlock;
inline constexpr std::uint32_t kDefaultFlashSize = 4 * 1024 * 1024;

// The transport the ROM recorded, as the greeting reports it.
enum class Link : std::uint32_t { Uart0 = 0, UsbSerialJtag = 3 };

enum class Error : std::uint8_t {
    BadLength = 0xC0,
    BadChecksum = 0xC1,
    BadBlockSize = 0xC2,
    UnknownCommand = 0xC3,
    FlashFailed = 0xC4,
    WrongSequence = 0xC5,
    NoWriteOpen = 0xC6,
    InflateFailed = 0xC7,
    NotEnoughData = 0xC8,
    TooMuchData = 0xC9,
    OutOfRange = 0xCA,
};

// Every field means what it says: status 0 with error 0 on success, status 1
// with the code on failure, and the two last bytes 0. The reply's error field
// carries the stub's own code.
Response success(std::uint8_t opcode, std::uint32_t value = 0, std::vector<std::uint8_t> body = {});
Response failure(std::uint8_t opcode, Error error, std::uint32_t value = 0);

// "OHAI", version, largest block, link: the packet the stub sends once when
// it starts.
std::vector<std::uint8_t> greeting(Link link);

} // namespace esp32c3sim::stub
