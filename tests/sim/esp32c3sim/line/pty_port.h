#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace esp32c3sim {

// The chip's end of the serial line: a pseudo-terminal master. The slave side
// is put in raw mode and one slave descriptor stays open here, so that a host
// may open and close the device as often as it likes without the master ever
// seeing a hang-up, and bytes sent while nobody listens wait in the buffer.
class PtyPort {
public:
    // HungUp: EIO or EOF, i.e. no slave end is open at all.
    enum class ReadStatus { Data, NoData, HungUp, Closed };

    PtyPort(); // throws std::runtime_error
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    int masterFd() const { return master_; }
    bool isOpen() const { return master_ >= 0; }

    // Non-blocking; `count` receives the number of bytes read.
    ReadStatus read(std::span<std::uint8_t> buffer, std::size_t& count);
    // Non-blocking; returns the bytes accepted (0 when the buffer is full).
    std::size_t write(std::span<const std::uint8_t> bytes);

    // The line rate the host last set on the device; empty if unknown.
    std::optional<std::uint32_t> hostBaud() const;

    // Pulls the plug: the device node goes away and the host reads EOF/EIO.
    void close();

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string devicePath_;
};

} // namespace esp32c3sim
