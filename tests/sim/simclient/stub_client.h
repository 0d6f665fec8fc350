#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rom_client.h"

// The host's side of our RAM flasher's protocol (stub/PROTOCOL.md), on a line
// where the stub has greeted. Replies have the ROM's layout (body, status,
// error, 0, 0), so Reply's accessors read them.
namespace simclient {

namespace stubop {
constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kSpiSetParams = 0x0B;
constexpr std::uint8_t kSpiAttach = 0x0D;
constexpr std::uint8_t kChangeBaud = 0x0F;
constexpr std::uint8_t kDeflBegin = 0x10;
constexpr std::uint8_t kDeflData = 0x11;
constexpr std::uint8_t kDeflEnd = 0x12;
constexpr std::uint8_t kFlashMd5 = 0x13;
} // namespace stubop

struct StubWriteOptions {
    std::uint32_t blockSize = 0x8000;
    std::chrono::milliseconds blockTimeout{10000};
    int maxResends = 3;  // per block, after a lost or refused acknowledgement
    int maxRestarts = 3; // new BEGINs after an error the stub reports
};

struct StubWriteReport {
    bool ok = false;
    std::string failure;
    int resends = 0;
    int restarts = 0;
};

class StubClient {
public:
    explicit StubClient(RomClient& line) : line_(line) {}

    // Any request, with the CRC-32 every request to the stub carries.
    std::optional<Reply> command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    std::optional<Reply> sync();
    std::optional<Reply> readRegister(std::uint32_t address);
    std::optional<Reply> spiAttach(std::uint32_t pinConfig = 0);
    std::optional<Reply> setFlashSize(std::uint32_t size);
    // Answered at the old rate; the line follows on success.
    std::optional<Reply> changeBaud(std::uint32_t newBaud, std::uint32_t oldBaud);
    std::optional<Reply> begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t blockSize,
                               std::uint32_t offset);
    std::optional<Reply> data(std::uint32_t sequence, std::span<const std::uint8_t> payload,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Waits for the work on the last block as well.
    std::optional<Reply> end(bool reboot, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
    // The stub's MD5 text, or nothing on failure.
    std::optional<std::string> md5(std::uint32_t address, std::uint32_t size);

    // A compressed write as a host does it: a lost acknowledgement or a
    // refused block is sent again; an error of the stub's background work
    // restarts from what the stub confirmed, with a fresh stream. Ends with
    // FLASH_DEFL_END staying in the stub.
    StubWriteReport write(std::uint32_t offset, std::span<const std::uint8_t> image,
                          const StubWriteOptions& options = {});

private:
    RomClient& line_;
};

} // namespace simclient
