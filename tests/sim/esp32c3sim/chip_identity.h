#pragma once

#include <cstdint>
#include <string_view>

namespace esp32c3sim {

// What a chip says about itself before any flash access: its ROM banner, the
// magic word at the chip-detect address and the id in GET_SECURITY_INFO.
struct ChipIdentity {
    std::string_view name;
    std::uint32_t detectMagic;
    std::uint32_t chipId;
    std::uint32_t apiVersion;
    std::string_view bootBanner;
};

// An ESP32-C3 revision v0.4 (ECO3 ROM) strapped for UART download.
inline constexpr ChipIdentity kEsp32c3{
    "ESP32-C3",
    0x1B31506F,
    5,
    3,
    "ESP-ROM:esp32c3-api1-20210207\r\n"
    "rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/1))\r\n"
    "waiting for download\r\n",
};

// The chip a user plugs in by mistake: an ESP32-S3 in download mode.
inline constexpr ChipIdentity kEsp32s3{
    "ESP32-S3",
    0x00000009,
    9,
    0,
    "ESP-ROM:esp32s3-20210327\r\n"
    "rst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\n"
    "waiting for download\r\n",
};

} // namespace esp32c3sim
