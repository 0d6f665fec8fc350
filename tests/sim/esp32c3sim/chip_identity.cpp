/*
 * Builds a chip's boot text as CRLF-terminated lines, from ROM version to download prompt.
 */
#include "chip_identity.h"

namespace esp32c3sim {

std::string bootBanner(const ChipIdentity& chip, ResetCause cause)
{
    // Any cause other than PowerOn is shown as the software reset, rst:0x3.
    const std::string_view reset = cause == ResetCause::PowerOn ? "rst:0x1 (POWERON)" : "rst:0x3 (RTC_SW_SYS_RST)";
    std::string banner;
    banner.append("ESP-ROM:").append(chip.romVersion).append("\r\n");
    banner.append("Build:").append(chip.romBuild).append("\r\n");
    banner.append(reset).append(",").append(chip.bootMode).append("\r\n");
    banner.append("waiting for download\r\n");
    return banner;
}

} // namespace esp32c3sim
