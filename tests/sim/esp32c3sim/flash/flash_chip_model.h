#pragma once

// A SPI NOR flash chip at the command level, by maker: what each opcode does
// on that maker's parts, including what hurts (Macronix and ISSI take 0x35
// as "enter QPI" and misread every single-line command after it until power
// is cut; a GigaDevice GD25Q32 or larger ignores register 2 in a two-byte
// 0x01; a protected region ignores erase and program and leaves the write
// enable latch set; a busy chip answers the JEDEC ID with all ones). Written
// from the makers' datasheets, not from the flasher's own table, so the two
// can disagree and a test sees it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace esp32c3sim {

// How one maker's parts take their status registers.
struct FlashMakerModel {
    std::string name;
    std::uint32_t jedecId; // manufacturer, type, capacity: 0xC84016
    int statusRegisters;   // 1: register 1 only (QE at bit 6); 2: register 2 with QE at bit 1
    bool qpiOn0x35;        // Macronix, ISSI
    bool twoByteWriteSetsRegister2; // false on GigaDevice GD25Q32 and larger
    bool takes0x31;        // write status register 2
    std::uint8_t suspendCommand; // reads the suspend bits (0x35, 0x2B, 0x48), 0: none
    std::uint8_t suspendBits;
};

// The makers this model knows, one part each.
std::span<const FlashMakerModel> flashMakerModels();
// The model for an ID ("C84016" order), or none.
std::optional<FlashMakerModel> flashMakerModel(std::uint32_t jedecId);

class FlashChipModel {
public:
    FlashChipModel(FlashMakerModel maker, std::uint32_t size);

    // One transaction: the opcode, then its address (when it has one) and
    // the bytes out; returns `readBytes` bytes in.
    std::vector<std::uint8_t> transfer(std::uint8_t opcode, std::optional<std::uint32_t> address,
                                       std::span<const std::uint8_t> out, std::size_t readBytes);

    // State a reset leaves (each models what a board may bring).
    void setStatus(std::uint16_t status) { status_ = status; } // register 1 low, 2 high
    void setBusyPolls(int polls) { busyPolls_ = polls; }       // WIP for this many status reads
    void setSuspended(bool suspended, bool resumes = true) { suspended_ = suspended; resumes_ = resumes; }
    // Status writes ignored (SRP1 power lock-down): protection cannot clear.
    void setStatusLocked(bool locked) { statusLocked_ = locked; }
    void powerCycle();
    // What an earlier firmware left at `address`.
    void load(std::uint32_t address, std::span<const std::uint8_t> bytes);

    std::uint16_t status() const { return status_; }
    bool inQpi() const { return qpi_; }
    // Commands sent while in QPI: each one misread by the chip.
    int misread() const { return misread_; }
    const std::vector<std::uint8_t>& commands() const { return commands_; }
    std::span<const std::uint8_t> memory() const { return memory_; }
    const FlashMakerModel& maker() const { return maker_; }

private:
    bool protectedRegion() const;
    std::uint8_t readStatus(int registerNumber) const;
    void writeStatus(std::span<const std::uint8_t> bytes, bool register2Only);
    void startWork(int polls);

    FlashMakerModel maker_;
    std::vector<std::uint8_t> memory_;
    std::uint16_t status_ = 0;
    int busyPolls_ = 0;
    bool suspended_ = false;
    bool resumes_ = true;
    bool statusLocked_ = false;
    bool qpi_ = false;
    int misread_ = 0;
    std::vector<std::uint8_t> commands_;
};

} // namespace esp32c3sim
