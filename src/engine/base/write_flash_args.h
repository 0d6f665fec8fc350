#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace engine {

enum class BeforeConnect { DefaultReset, UsbReset, NoReset, NoResetNoSync };
enum class AfterWrite { HardReset, NoReset };

// One address/file pair of write-flash.
struct ImageArg {
    std::uint32_t address = 0;
    QString path;
};

// The parsed command line. Flash settings keep their command-line spelling;
// "keep" means the image header is left as it is.
struct WriteFlashArgs {
    QString chip = QStringLiteral("auto"); // "esp32c3" or "auto"
    QString port;
    std::uint32_t baud = 115200;
    BeforeConnect before = BeforeConnect::DefaultReset;
    AfterWrite after = AfterWrite::HardReset;
    bool noStub = false; // write through the ROM loader, not our RAM flasher
    QString flash_mode = QStringLiteral("keep"); // keep|qio|qout|dio|dout
    QString flash_freq = QStringLiteral("keep"); // keep|80m|40m|26m|20m
    QString flash_size = QStringLiteral("keep"); // keep|1MB|2MB|4MB|8MB|16MB
    bool force = false;
    bool noSkip = false; // write every region, also those the flash already holds
    std::vector<ImageArg> images; // at least one, in command-line order
};

} // namespace engine
