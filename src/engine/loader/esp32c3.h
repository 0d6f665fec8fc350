#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The ESP32-C3's facts as the ROM loader sees them. Only the registers named
// here are ever read: reading an unmapped address crashes the ROM.
namespace engine::esp32c3 {

inline constexpr std::uint32_t kChipId = 5;
inline constexpr std::uint32_t kChipMagicRegister = 0x40001000;
inline constexpr std::array<std::uint32_t, 4> kMagicValues{0x6921506F, 0x1B31506F, 0x4881606F, 0x4361606F};

// BLOCK0's second word (bits 32-63); DIS_DOWNLOAD_MANUAL_ENCRYPT is bit 52.
inline constexpr std::uint32_t kEfuseBlock0Word1 = 0x60008830;
inline constexpr std::uint32_t kDisDownloadManualEncrypt = 1U << (52 - 32);
inline constexpr bool manualEncryptDisabled(std::uint32_t block0Word1)
{
    return (block0Word1 & kDisDownloadManualEncrypt) != 0;
}

// eFuse BLOCK1 words.
inline constexpr std::uint32_t kEfuseMacLow = 0x60008844;
inline constexpr std::uint32_t kEfuseMacHigh = 0x60008848;
inline constexpr std::uint32_t kEfusePackageWord = 0x60008850;
inline constexpr std::uint32_t kEfuseFlashVendorWord = 0x60008854;
inline constexpr std::uint32_t kEfuseRevisionWord = 0x60008858;

// The watchdogs that keep running over USB-Serial/JTAG.
inline constexpr std::uint32_t kRtcWdtConfig0 = 0x60008090;
inline constexpr std::uint32_t kRtcWdtWriteProtect = 0x600080A8;
inline constexpr std::uint32_t kRtcWdtWriteKey = 0x50D83AA1;
inline constexpr std::uint32_t kSwdConfig = 0x600080AC;
inline constexpr std::uint32_t kSwdWriteProtect = 0x600080B0;
inline constexpr std::uint32_t kSwdWriteKey = 0x8F1D312A;
inline constexpr std::uint32_t kSwdAutoFeed = 1U << 31;

// The ROM's UART device record: the number of the port its loader talks on
// is the byte at +24 (the word's low byte); 3 is USB-Serial/JTAG.
inline constexpr std::uint32_t kRomPortNumberWord = 0x3FCDF07C;
inline constexpr std::uint32_t kRomPortNumberMask = 0xFF;
inline constexpr std::uint32_t kRomPortUsbSerialJtag = 3;

// Compressed blocks: the ROM takes up to 0x1800; 0x400 is what every ROM takes.
inline constexpr std::uint32_t kLargestDeflateBlock = 0x1800;
inline constexpr std::uint32_t kRomWriteSize = 0x400;
inline constexpr std::uint32_t kSectorSize = 0x1000;
inline constexpr std::uint32_t kBootloaderOffset = 0x0;

struct EfuseWords {
    std::uint32_t macLow = 0;
    std::uint32_t macHigh = 0;
    std::uint32_t package = 0;
    std::uint32_t flashVendor = 0;
    std::uint32_t revision = 0;
};

// "ESP32-C3 (QFN32) (revision v0.4)".
QString chipDescription(const EfuseWords& words);
// "WiFi, BLE", plus the embedded flash where there is one.
QString features(const EfuseWords& words);
// "aa:bb:cc:dd:ee:ff".
QString macAddress(const EfuseWords& words);

// Other chips' names for the wrong-chip message.
QString chipNameForId(std::uint32_t chipId);
QString chipNameForMagic(std::uint32_t magic);
bool isC3Magic(std::uint32_t magic);

} // namespace engine::esp32c3
