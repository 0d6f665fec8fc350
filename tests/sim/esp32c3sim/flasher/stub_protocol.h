#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "esp32c3sim/base/packet.h"

// The fixed parts of our RAM flasher's protocol (stub/PROTOCOL.md): its
// limits, its error codes, its reply form and its greeting.
namespace esp32c3sim::stub {

// The largest data block the stub takes, as its greeting announces.
inline constexpr std::uint32_t kMaxBlock = 0x8000;
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::uint32_t kDataHeaderSize = 16;
// Longer requests are dropped whole, unanswered.
inline constexpr std::size_t kMaxRequestData = kDataHeaderSize + kMaxBlock;
inline constexpr std::uint32_t kDefaultFlashSize = 4 * 1024 * 1024;
// How long the stub waits for the flash to finish a 64 KB block erase before
// it reports a timeout (ESP-IDF's generic chip driver's bound).
inline constexpr std::chrono::milliseconds kBlockEraseBound{4100};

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
    BadCrc = 0xCB,
    FlashTimeout = 0xCC,
    FlashProtected = 0xCD,
    ReceiveOverflow = 0xCE,
    NoFlash = 0xCF,
    // The flash ignored the work: its write-enable latch stayed set and the
    // work is not there.
    EraseIgnored = 0xD0,
    ProgramIgnored = 0xD1,
    StatusWriteIgnored = 0xD2,
    FlashSuspended = 0xD3,
};

// The flash as the stub found it at its start: its JEDEC ID, and the error
// that refuses every write when it is in no state to be written.
struct FlashCheck {
    std::uint32_t jedecId = 0;
    std::optional<Error> error;
    // How long the check itself took: its waits for the flash, at their
    // bounds when the flash never goes idle.
    std::chrono::nanoseconds greetingDelay{};
};

// Every field means what it says: status 0 with error 0 on success, status 1
// with the code on failure, and the two last bytes the low half of a CRC-32
// over op to error. The reply's error field carries the stub's own code.
Response success(std::uint8_t opcode, std::uint32_t value = 0, std::vector<std::uint8_t> body = {});
Response failure(std::uint8_t opcode, Error error, std::uint32_t value = 0);

// Whether a request's checksum field holds the CRC-32 over its opcode, length
// and data: a request that fails it is never acted on.
bool crcHolds(const Request& request);

// "OHAI", version, largest block, link, flash ID, flash error: the packet the
// stub sends once when it starts.
std::vector<std::uint8_t> greeting(Link link, const FlashCheck& flash);

} // namespace esp32c3sim::stub
