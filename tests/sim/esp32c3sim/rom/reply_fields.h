#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "esp32c3sim/base/packet.h"

namespace esp32c3sim {

// The ROM builds every reply in one buffer and sets only the fields the
// command at hand needs, so hosts see leftovers:
// - `val` carries the last READ_REG result or SYNC value, whatever the command;
// - the flash write commands and SPI_SET_PARAMS leave the error byte of an
//   earlier failure in place when they succeed (others clear it);
// - the two status bytes after the error byte hold what the buffer held there
//   (for example two characters of an earlier MD5 text);
// - an opcode the ROM does not know is answered 01 05 in as many frames as the
//   previous command got, with that command's opcode.
class ReplyFields {
public:
    // Fills in what the ROM really sends for one command's replies.
    void apply(std::uint8_t opcode, std::vector<Response>& replies);
    std::vector<Response> unknownOpcode();

private:
    static bool keepsErrorByte(std::uint8_t opcode);

    std::uint8_t lastOpcode_ = 0;
    std::size_t lastFrameCount_ = 1;
    std::uint32_t value_ = 0;
    std::uint8_t errorByte_ = 0;
    std::vector<std::uint8_t> buffer_;
};

} // namespace esp32c3sim
