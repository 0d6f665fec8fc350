#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace esp32c3sim {

// The security eFuses a board may leave the factory with, and what the ROM
// loader makes of them (protocol facts, section 13).
struct SecurityFuses {
    bool secureDownload = false;        // ENABLE_SECURITY_DOWNLOAD, BLOCK0 bit 133
    std::uint8_t cryptCount = 0;        // SPI_BOOT_CRYPT_CNT, bits 82-84
    bool secureBoot = false;            // SECURE_BOOT_EN, bit 116
    bool manualEncryptDisabled = false; // DIS_DOWNLOAD_MANUAL_ENCRYPT, bit 52

    bool anyBurnt() const { return secureDownload || cryptCount != 0 || secureBoot || manualEncryptDisabled; }

    // An odd number of the count's bits burnt.
    bool flashEncryption() const;
    // GET_SECURITY_INFO's flags word.
    std::uint32_t infoFlags() const;
    // BLOCK0's second word as the eFuse controller shows it at 0x60008830.
    std::uint32_t block0Word1() const;
};

// The emulator's eFuse file for these fuses, chip revision v0.3 as its
// defaults have it.
std::vector<std::uint8_t> efuseFileBytes(const SecurityFuses& fuses);

// Reads the emulator's eFuse file (1024 bytes: BLOCK0 bit N is bit N%8 of
// byte N/8). Nothing, with `error` set, when it cannot be read or is short.
std::optional<SecurityFuses> readEfuseFile(const std::filesystem::path& path, std::string& error);

} // namespace esp32c3sim
