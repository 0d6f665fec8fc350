#include "esp32c3sim/rom/register_map.h"

#include <algorithm>
#include <iterator>

namespace esp32c3sim {

namespace {

constexpr std::uint8_t kSpiReadJedecId = 0x9F;

constexpr std::uint32_t macWord0(const RegisterMap::Mac& mac)
{
    return (std::uint32_t{mac[2]} << 24) | (std::uint32_t{mac[3]} << 16) | (std::uint32_t{mac[4]} << 8) | mac[5];
}

constexpr std::uint32_t macWord1(const RegisterMap::Mac& mac)
{
    return (std::uint32_t{mac[0]} << 8) | mac[1];
}

// Package in bits 21..23 (0 = QFN32), minor revision low bits in 18..20.
constexpr std::uint32_t kPackageWord = (0u << 21) | (4u << 18);
// Major revision in bits 24..25, minor revision high bit in bit 23.
constexpr std::uint32_t kRevisionWord = 0;

} // namespace

RegisterMap::RegisterMap(const ChipIdentity& chip, bool usbSerialJtag, const SecurityFuses& security, const Mac& mac)
{
    words_[kUartDevBaud] = 115200;
    words_[kUartDevTransportWord] = usbSerialJtag ? kTransportUsbSerialJtag : 0;
    words_[kChipDetectAddress] = chip.detectMagic;
    words_[kEfuseMacWord0] = macWord0(mac);
    words_[kEfuseMacWord1] = macWord1(mac);
    words_[kEfusePackageWord] = kPackageWord;
    words_[kEfuseFlashVendorWord] = 0;
    words_[kEfuseRevisionWord] = kRevisionWord;
    words_[kEfuseBlock0Word1] = security.block0Word1();
}

bool RegisterMap::isMapped(std::uint32_t address)
{
    struct Range {
        std::uint32_t first;
        std::uint32_t end;
    };
    // The flash cache windows (0x3C000000, 0x42000000) are left out: the
    // loader does not set up the MMU, so nothing is mapped there.
    static constexpr Range kMapped[] = {
        {0x3FC80000, 0x3FCE0000}, // internal SRAM, data bus
        {0x3FF00000, 0x3FF20000}, // ROM, data bus
        {0x40000000, 0x40060000}, // ROM, instruction bus
        {0x4037C000, 0x403E0000}, // internal SRAM, instruction bus
        {0x50000000, 0x50002000}, // RTC fast memory
        {0x60000000, 0x600D1000}, // peripherals, eFuse and SPI included
    };
    return std::any_of(std::begin(kMapped), std::end(kMapped),
                       [address](const Range& range) { return address >= range.first && address < range.end; });
}

bool RegisterMap::isReadOnly(std::uint32_t address) const
{
    return address == kChipDetectAddress || address == kEfuseBlock0Word1
        || (address >= kEfuseMacWord0 && address <= kEfuseRevisionWord);
}

std::uint32_t RegisterMap::read(std::uint32_t address) const
{
    const auto found = words_.find(address);
    return found == words_.end() ? 0 : found->second;
}

void RegisterMap::write(std::uint32_t address, std::uint32_t value, std::uint32_t mask)
{
    if (isReadOnly(address))
        return;
    std::uint32_t& word = words_[address];
    word = (word & ~mask) | (value & mask);
    if (address == kSpiCmd && (word & kSpiCmdUserBit) != 0)
        runSpiUserCommand();
}

void RegisterMap::storeBytes(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t byte : bytes) {
        const std::uint32_t shift = (address % 4) * 8;
        write(address - address % 4, std::uint32_t{byte} << shift, 0xFFu << shift);
        ++address;
    }
}

// The controller clocks out the command byte, then clocks in MISO_DLEN + 1
// bits into W0 onwards, and clears the USR bit when done. Only RDID has an
// answer here; other commands read back zeros.
void RegisterMap::runSpiUserCommand()
{
    const std::uint32_t user = read(kSpiUser);
    const auto command = static_cast<std::uint8_t>(read(kSpiUser2) & 0xFF);
    if ((user & kSpiUserCommandBit) != 0 && (user & kSpiUserMisoBit) != 0) {
        const std::uint32_t misoBits = (read(kSpiMisoDataLength) & 0x3FF) + 1;
        std::uint32_t answer = 0;
        if (command == kSpiReadJedecId)
            answer = kJedecId[0] | (std::uint32_t{kJedecId[1]} << 8) | (std::uint32_t{kJedecId[2]} << 16);
        if (misoBits < 32)
            answer &= (1u << misoBits) - 1;
        words_[kSpiW0] = answer;
    }
    words_[kSpiCmd] &= ~kSpiCmdUserBit;
}

} // namespace esp32c3sim
