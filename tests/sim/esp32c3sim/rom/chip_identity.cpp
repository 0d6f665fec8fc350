#include "esp32c3sim/rom/chip_identity.h"

namespace esp32c3sim {

std::string bootBanner(const ChipIdentity& chip, ResetCause cause, bool secureDownload)
{
    const std::string_view reset = cause == ResetCause::PowerOn ? "rst:0x1 (POWERON)"
        : cause == ResetCause::SoftwareReset                    ? "rst:0x3 (RTC_SW_SYS_RST)"
                                                                : "rst:0x15 (USB_UART_CHIP_RESET)";
    std::string banner;
    banner.append("ESP-ROM:").append(chip.romVersion).append("\r\n");
    banner.append("Build:").append(chip.romBuild).append("\r\n");
    banner.append(reset).append(",").append(chip.bootMode).append("\r\n");
    banner.append(secureDownload ? "wait uart download(secure mode)\r\n" : "waiting for download\r\n");
    return banner;
}

std::vector<std::uint8_t> bootNoise()
{
    std::vector<std::uint8_t> noise;
    std::uint32_t state = 0x2545F491;
    for (int i = 0; i < 48; ++i) {
        state = state * 1664525 + 1013904223;
        const auto byte = static_cast<std::uint8_t>(0x80 | (state >> 24));
        noise.push_back(byte == 0xC0 || byte == 0xDB ? 0xFE : byte);
    }
    noise.push_back('\r');
    noise.push_back('\n');
    return noise;
}

} // namespace esp32c3sim
