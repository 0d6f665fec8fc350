#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "esp32c3sim/rom/chip_identity.h"
#include "esp32c3sim/rom/security_fuses.h"

namespace esp32c3sim {

// The registers a host touches through READ_REG/WRITE_REG: the chip-detect
// word, the eFuse words for MAC, package and revision, and the SPI0
// user-command block far enough to answer a JEDEC ID read (RDID). Any other
// mapped address reads back what was last written to it, or zero.
class RegisterMap {
public:
    static constexpr std::uint32_t kChipDetectAddress = 0x40001000;

    // BLOCK0 bits 32-63 (DIS_DOWNLOAD_MANUAL_ENCRYPT among them).
    static constexpr std::uint32_t kEfuseBlock0Word1 = 0x60008830;
    static constexpr std::uint32_t kEfuseMacWord0 = 0x60008844;
    static constexpr std::uint32_t kEfuseMacWord1 = 0x60008848;
    static constexpr std::uint32_t kEfusePackageWord = 0x60008850;
    static constexpr std::uint32_t kEfuseFlashVendorWord = 0x60008854;
    static constexpr std::uint32_t kEfuseRevisionWord = 0x60008858;

    static constexpr std::uint32_t kSpiBase = 0x60002000;
    static constexpr std::uint32_t kSpiCmd = kSpiBase + 0x00;
    static constexpr std::uint32_t kSpiUser = kSpiBase + 0x18;
    static constexpr std::uint32_t kSpiUser2 = kSpiBase + 0x20;
    static constexpr std::uint32_t kSpiMisoDataLength = kSpiBase + 0x28;
    static constexpr std::uint32_t kSpiW0 = kSpiBase + 0x58;

    static constexpr std::uint32_t kSpiCmdUserBit = 1u << 18;
    static constexpr std::uint32_t kSpiUserCommandBit = 1u << 31;
    static constexpr std::uint32_t kSpiUserMisoBit = 1u << 28;

    // MAC 34:85:18:0c:3a:5e, package 0 (QFN32), revision v0.4, no embedded flash.
    static constexpr std::array<std::uint8_t, 6> kMac{0x34, 0x85, 0x18, 0x0c, 0x3a, 0x5e};
    // GigaDevice (0xC8), type 0x40, capacity 0x16 = 4 MB.
    static constexpr std::array<std::uint8_t, 3> kJedecId{0xC8, 0x40, 0x16};

    // The ROM's UartDev record (revision below v1.1): its baud rate, and the
    // byte at +24 that says which transport the loader uses (3 = USB-Serial/JTAG).
    static constexpr std::uint32_t kUartDevBaud = 0x3FCDF064;
    static constexpr std::uint32_t kUartDevTransportWord = 0x3FCDF07C;
    static constexpr std::uint32_t kTransportUsbSerialJtag = 3;

    using Mac = std::array<std::uint8_t, 6>;

    explicit RegisterMap(const ChipIdentity& chip, bool usbSerialJtag = false, const SecurityFuses& security = {},
                         const Mac& mac = kMac);

    // Whether anything answers a load at `address`: the ROM, internal RAM,
    // RTC fast memory and the peripheral block. A READ_REG anywhere else is a
    // load access fault that takes the ROM down.
    static bool isMapped(std::uint32_t address);

    std::uint32_t read(std::uint32_t address) const;
    // Bits outside `mask` keep their value; read-only words ignore writes.
    void write(std::uint32_t address, std::uint32_t value, std::uint32_t mask);
    // RAM written byte by byte, as MEM_DATA does (little-endian words).
    void storeBytes(std::uint32_t address, std::span<const std::uint8_t> bytes);

private:
    bool isReadOnly(std::uint32_t address) const;
    void runSpiUserCommand();

    std::unordered_map<std::uint32_t, std::uint32_t> words_;
};

} // namespace esp32c3sim
