#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace esp32c3sim {

// What a chip says about itself before any flash access: its ROM banner, the
// magic word at the chip-detect address and the id in GET_SECURITY_INFO.
struct ChipIdentity {
    std::string_view name;
    std::uint32_t detectMagic;
    std::uint32_t chipId;
    std::uint32_t apiVersion;
    std::string_view romVersion; // after "ESP-ROM:"
    std::string_view romBuild;   // after "Build:"
    std::string_view bootMode;   // the strapping, e.g. "boot:0x4 (...)"
};

// An ESP32-C3 revision v0.4 (ECO3 ROM) strapped for UART download.
inline constexpr ChipIdentity kEsp32c3{
    "ESP32-C3", 0x1B31506F, 5, 3, "esp32c3-api1-20210207", "Feb  7 2021", "boot:0x4 (DOWNLOAD(USB/UART0/1))",
};

// The chip a user plugs in by mistake: an ESP32-S3 in download mode.
inline constexpr ChipIdentity kEsp32s3{
    "ESP32-S3", 0x00000009, 9, 0, "esp32s3-20210327", "Mar 27 2021", "boot:0x0 (DOWNLOAD(USB/UART0))",
};

// UsbReset: the reset the host's DTR/RTS sequence makes the USB-Serial/JTAG
// peripheral pulse.
enum class ResetCause { PowerOn, SoftwareReset, UsbReset };

// What the ROM prints on its UART when it starts in download mode, each line
// ending in CR LF; its last line says so in Secure Download Mode.
std::string bootBanner(const ChipIdentity& chip, ResetCause cause, bool secureDownload = false);

// What a board prints at the wrong rate before the ROM banner. Free of 0xC0
// so it never looks like the start of a reply.
std::vector<std::uint8_t> bootNoise();

} // namespace esp32c3sim
