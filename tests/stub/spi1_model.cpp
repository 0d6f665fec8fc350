/*
 * Lets flash code built for the host run against a flash chip model by keeping SPI1's registers in
 * a map. The C functions at the end pass each register access to the one live Spi1Model, found
 * through a file-level pointer that its constructor sets and its destructor clears. Most writes
 * are only stored; a write to the command register runs a whole transaction at once from the
 * stored values and puts the chip's answer back for later reads. Address, lengths and data must
 * therefore be written before the trigger.
 */
#include "spi1_model.h"

#include <stdexcept>

namespace stubtest {

namespace {

constexpr std::uint32_t kSpi1 = 0x60002000;
constexpr std::uint32_t kCmd = kSpi1 + 0x00;
constexpr std::uint32_t kAddr = kSpi1 + 0x04;
constexpr std::uint32_t kCtrl = kSpi1 + 0x08;
constexpr std::uint32_t kUser = kSpi1 + 0x18;
constexpr std::uint32_t kUser1 = kSpi1 + 0x1C;
constexpr std::uint32_t kUser2 = kSpi1 + 0x20;
constexpr std::uint32_t kMosiDlen = kSpi1 + 0x24;
constexpr std::uint32_t kMisoDlen = kSpi1 + 0x28;
constexpr std::uint32_t kRdStatus = kSpi1 + 0x2C;
constexpr std::uint32_t kW0 = kSpi1 + 0x58;
constexpr std::uint32_t kSpi0Fsm = 0x60003054;

// What the ROM's driver may leave: quad command/read bits in CTRL, quad
// data out and dummy clocks in USER.
constexpr std::uint32_t kCtrlMultiLine = (1u << 7) | (1u << 8) | (1u << 14) | (1u << 20) | (1u << 23) | (1u << 24);
constexpr std::uint32_t kUserFwriteModes = 0xFu << 12;
constexpr std::uint32_t kUserDummy = 1u << 29;

Spi1Model* current = nullptr;

} // namespace

Spi1Model::Spi1Model(esp32c3sim::FlashChipModel& chip)
    : chip_(chip)
{
    // Checked before the pointer is set, so a second model throws and leaves the first one
    // connected.
    if (current)
        throw std::logic_error("one SPI1 model at a time");
    current = this;
    // Starts with the multi-line bits set, so code that forgets to clear them is counted by
    // checkSingleLine.
    registers_[kCtrl] = kCtrlMultiLine;
    registers_[kUser] = kUserFwriteModes | kUserDummy;
    registers_[kUser1] = 7u << 26;
}

Spi1Model::~Spi1Model()
{
    current = nullptr;
}

std::uint32_t Spi1Model::read(std::uint32_t address) const
{
    if (address == kSpi0Fsm || address == kCmd)
        return 0; // idle; every trigger has finished by the time it is read
    // A register that was never written reads as 0.
    const auto found = registers_.find(address);
    return found == registers_.end() ? 0 : found->second;
}

void Spi1Model::write(std::uint32_t address, std::uint32_t value)
{
    if (address == kCmd)
        run(value);
    else
        registers_[address] = value;
}

std::vector<std::uint8_t> Spi1Model::dataOut(std::uint32_t bytes) const
{
    std::vector<std::uint8_t> out;
    // Bytes leave each word lowest first: byte 5 comes from the word at kW0 + 4, shifted right by
    // 8.
    for (std::uint32_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(read(kW0 + i / 4 * 4) >> (8 * (i % 4))));
    return out;
}

void Spi1Model::dataIn(const std::vector<std::uint8_t>& bytes)
{
    // The reverse of dataOut: 01 02 03 is stored as 0x00030201, the missing fourth byte as zero.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4 && i + j < bytes.size(); ++j)
            word |= std::uint32_t{bytes[i + j]} << (8 * j);
        registers_[kW0 + static_cast<std::uint32_t>(i)] = word;
    }
}

// Only counts, at most once per call; the transaction still reaches the chip.
void Spi1Model::checkSingleLine(bool dummyAllowed)
{
    const std::uint32_t user = read(kUser);
    if ((read(kCtrl) & kCtrlMultiLine) || (user & kUserFwriteModes) || (!dummyAllowed && (user & kUserDummy)))
        ++multiLine_;
}

void Spi1Model::run(std::uint32_t trigger)
{
    const std::uint32_t address = read(kAddr) & 0xFFFFFF;
    // The first matching bit wins, so one trigger starts at most one transaction.
    if (trigger & (1u << 18)) { // USR
        const std::uint32_t user = read(kUser);
        checkSingleLine(false);
        const auto opcode = static_cast<std::uint8_t>(read(kUser2) & 0xFF);
        const std::optional<std::uint32_t> at = (user & (1u << 30)) ? std::optional(address) : std::nullopt;
        // The length registers hold bits minus one: 31 gives 4 bytes. A phase that is switched off
        // moves nothing, whatever its length says.
        const std::uint32_t outBytes = (user & (1u << 27)) ? (read(kMosiDlen) + 1) / 8 : 0;
        const std::uint32_t inBytes = (user & (1u << 28)) ? (read(kMisoDlen) + 1) / 8 : 0;
        dataIn(chip_.transfer(opcode, at, dataOut(outBytes), inBytes));
    } else if (trigger & (1u << 27)) { // RDSR
        registers_[kRdStatus] = chip_.transfer(0x05, std::nullopt, {}, 1).at(0);
    } else if (trigger & (1u << 30)) { // WREN
        chip_.transfer(0x06, std::nullopt, {}, 0);
    } else if (trigger & (1u << 29)) { // WRDI
        chip_.transfer(0x04, std::nullopt, {}, 0);
    } else if (trigger & (1u << 25)) { // PP: the length in the address word's top byte
        checkSingleLine(false);
        // An address word of 0x10001000 programs 16 bytes at 0x001000.
        chip_.transfer(0x02, address, dataOut(read(kAddr) >> 24), 0);
    } else if (trigger & (1u << 24)) { // SE
        checkSingleLine(false);
        chip_.transfer(0x20, address, {}, 0);
    } else if (trigger & (1u << 23)) { // BE
        checkSingleLine(false);
        chip_.transfer(0xD8, address, {}, 0);
    }
}

} // namespace stubtest

extern "C" {

std::uint32_t reg_read(std::uint32_t address);
void reg_write(std::uint32_t address, std::uint32_t value);
void ets_delay_us(std::uint32_t microseconds);

std::uint32_t reg_read(std::uint32_t address)
{
    // Without a live model reads give 0 and writes are dropped.
    return stubtest::current ? stubtest::current->read(address) : 0;
}

void reg_write(std::uint32_t address, std::uint32_t value)
{
    if (stubtest::current)
        stubtest::current->write(address, value);
}

// No wait is needed, since a transaction finishes inside the write that triggers it.
void ets_delay_us(std::uint32_t) {}

}
