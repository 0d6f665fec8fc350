#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire_format.h"

// A minimal host for talking to the simulated chip in tests and tools. It has
// its own SLIP and packet code: sharing the simulator's would let a framing
// bug agree with itself.
namespace simclient {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

class RomClient {
public:
    static constexpr milliseconds kDefaultTimeout{5000};

    static constexpr std::uint32_t kBootBaud = 115200;

    // Opens the port raw at kBootBaud, the ROM's rate after reset; throws.
    explicit RomClient(std::string devicePath);
    ~RomClient();
    RomClient(const RomClient&) = delete;
    RomClient& operator=(const RomClient&) = delete;

    void open();
    void close();
    // Sets the host's own line rate, as a host does after CHANGE_BAUDRATE (a
    // standard rate as a Bxxx constant, any other as an arbitrary rate); kept
    // across open(). False if the terminal refused it.
    bool setBaud(std::uint32_t baud);
    // The other end vanished (EOF or EIO).
    bool portGone() const { return portGone_; }

    bool writeRaw(std::span<const std::uint8_t> bytes);
    // Everything that arrives until `needle` shows up or the timeout passes.
    std::string readUntil(std::string_view needle, milliseconds timeout);
    // Drops whatever is waiting, in the kernel and in this client.
    void flushInput();
    // Whatever has arrived, after waiting up to `wait` for the first byte;
    // empty if nothing came.
    Bytes takeRaw(milliseconds wait);

    bool sendCommand(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum = 0);
    // The next complete frame of any kind.
    std::optional<Reply> readFrame(milliseconds timeout);
    // Sends, then waits for a well-formed reply to the same opcode, skipping
    // anything else (as esptool does).
    std::optional<Reply> command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                 std::uint32_t checksum = 0, milliseconds timeout = kDefaultTimeout);

    // SYNC and the ROM's first reply; the 7 extra replies are left waiting.
    std::optional<Reply> sync(milliseconds timeout = kDefaultTimeout);
    // A few SYNCs until one is answered, as every host sends: in joint
    // download mode the ROM polls UART0, UART1 and USB in turn, and over USB
    // its first SYNC went unanswered once in a few runs.
    std::optional<Reply> syncAsHostsDo(int attempts = 3, milliseconds each = std::chrono::seconds(2));
    std::optional<Reply> dataCommand(std::uint8_t opcode, std::uint32_t sequence,
                                     std::span<const std::uint8_t> payload, milliseconds timeout = kDefaultTimeout);
    std::optional<std::uint32_t> readRegister(std::uint32_t address);
    // The ROM's MD5 text, or nothing on failure.
    std::optional<std::string> flashMd5(std::uint32_t address, std::uint32_t size,
                                        milliseconds timeout = kDefaultTimeout);
    // FLASH_DEFL_BEGIN (ROM form) and the compressed blocks. False on the
    // first failed or missing reply.
    bool writeCompressed(std::uint32_t offset, std::span<const std::uint8_t> image, std::size_t blockSize,
                         milliseconds blockTimeout = kDefaultTimeout);

private:
    // Reads what is there, waiting up to `timeout` for the first byte.
    bool fill(milliseconds timeout);
    std::optional<Reply> takeFrame();
    bool applyBaud();

    std::string devicePath_;
    int fd_ = -1;
    std::uint32_t baud_ = kBootBaud;
    bool portGone_ = false;
    Bytes received_;
};

} // namespace simclient
