/*
 * Plays a flash chip one transaction at a time: transfer() switches on the opcode and either
 * changes the state, fills the reply or ignores the command. Writes, erases and programs need the
 * latch that 0x06 sets, and each starts a busy spell. Busy time is counted in 0x05 reads, not in
 * clock time, so a caller must poll 0x05 until the chip is idle or its next write is ignored. The
 * maker's table row decides how the opcodes that differ between makers behave.
 */
#include "esp32c3sim/flash/flash_chip_model.h"

#include <algorithm>

namespace esp32c3sim {

namespace {

constexpr std::uint16_t kWip = 0x01;
constexpr std::uint16_t kWel = 0x02;
// Block protect bits in register 1: BP0-BP2 on every maker here, and BP3/BP4
// where register 1 has no QE.
constexpr std::uint16_t kBlockProtectTwoRegisters = 0x7C;
// Bit 6 is QE on these parts, so the mask stops at bit 5; with 0x7C a chip with QE set would count
// as protected.
constexpr std::uint16_t kBlockProtectQeBit6 = 0x3C;
constexpr std::uint16_t kCmp = 0x4000;
constexpr int kWorkPolls = 3;

const FlashMakerModel kMakers[] = {
    // name, ID, registers, QPI on 0x35, 16-bit 0x01 sets register 2, 0x31, suspend read, bits
    {"Winbond W25Q32JV", 0xEF4016, 2, false, true, true, 0x35, 0x80},
    {"Winbond W25X16", 0xEF3015, 1, false, false, false, 0, 0},
    {"GigaDevice GD25Q16", 0xC84015, 2, false, true, false, 0x35, 0x84},
    {"GigaDevice GD25Q32", 0xC84016, 2, false, false, true, 0x35, 0x84},
    {"GigaDevice GD25Q128", 0xC84018, 2, false, false, true, 0x35, 0x84},
    {"XMC XM25QH32C", 0x204016, 2, false, true, true, 0x35, 0x80},
    {"Boya BY25Q32", 0x684016, 2, false, true, true, 0x35, 0x80},
    {"Puya P25Q32H", 0x856016, 2, false, true, true, 0x35, 0x80},
    {"Zbit ZB25VQ32", 0x5E4016, 2, false, true, true, 0x35, 0x80},
    {"Fudan FM25Q32", 0xA14016, 2, false, true, true, 0x35, 0x80},
    {"Macronix MX25L3233F", 0xC22016, 1, true, false, false, 0x2B, 0x0C},
    {"ISSI IS25LP032", 0x9D6016, 1, true, false, false, 0x48, 0x0C},
    {"ISSI IS25LP128", 0x9D6018, 1, true, false, false, 0x48, 0x0C},
    // An unknown maker: Micron's byte, whose MT25Q takes 0x35 as "enter quad I/O".
    {"Micron MT25QL128", 0x20BA18, 2, true, false, false, 0, 0},
};

} // namespace

std::span<const FlashMakerModel> flashMakerModels()
{
    return kMakers;
}

std::optional<FlashMakerModel> flashMakerModel(std::uint32_t jedecId)
{
    for (const FlashMakerModel& maker : kMakers) {
        if (maker.jedecId == jedecId)
            return maker;
    }
    return std::nullopt;
}

FlashChipModel::FlashChipModel(FlashMakerModel maker, std::uint32_t size)
    : maker_(std::move(maker))
    , memory_(size, 0xFF)
{
}

void FlashChipModel::powerCycle()
{
    qpi_ = false;
    busyPolls_ = 0;
    status_ &= static_cast<std::uint16_t>(~(kWip | kWel));
}

void FlashChipModel::load(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    // Plain assignment, so unlike a program it can also set bits. at() throws std::out_of_range
    // past the end, with the bytes before that point already stored.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        memory_.at(address + i) = bytes[i];
}

bool FlashChipModel::protectedRegion() const
{
    const std::uint16_t blockProtect = maker_.statusRegisters == 2 ? kBlockProtectTwoRegisters : kBlockProtectQeBit6;
    // BP 0 with CMP 1 protects all; any BP protects some region: taken as all.
    return (status_ & blockProtect) != 0 || (maker_.statusRegisters == 2 && (status_ & kCmp) != 0);
}

std::uint8_t FlashChipModel::readStatus(int registerNumber) const
{
    // WIP is derived from the poll count instead of being stored when work starts. With status_
    // 0x0200 and work pending, register 1 reads 0x01 and register 2 reads 0x02.
    const std::uint16_t status = static_cast<std::uint16_t>(status_ | (busyPolls_ > 0 ? kWip : 0));
    return static_cast<std::uint8_t>(registerNumber == 1 ? status : status >> 8);
}

void FlashChipModel::startWork(int polls)
{
    busyPolls_ = polls;
}

// The latch clears when the chip takes the write; an ignored one leaves it.
void FlashChipModel::writeStatus(std::span<const std::uint8_t> bytes, bool register2Only)
{
    if ((status_ & kWel) == 0 || bytes.empty())
        return;
    if (statusLocked_)
        return;
    // Bits a status write must not set: on an idle chip, writing 0x1F to register 1 stores 0x1C.
    const std::uint16_t keep = kWip | kWel;
    if (register2Only) {
        status_ = static_cast<std::uint16_t>((status_ & 0x00FF) | bytes[0] << 8);
    } else {
        // Register 2 keeps its value unless two bytes came and the maker takes the second. From
        // 0x0202, writing 00 00 gives 0x0000 on a part that takes both and 0x0200 on one that does
        // not.
        std::uint16_t value = (status_ & 0xFF00) | bytes[0];
        if (bytes.size() >= 2 && maker_.twoByteWriteSetsRegister2)
            value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
        status_ = static_cast<std::uint16_t>(value & ~keep);
    }
    status_ &= static_cast<std::uint16_t>(~kWel);
    startWork(kWorkPolls);
}

std::vector<std::uint8_t> FlashChipModel::transfer(std::uint8_t opcode, std::optional<std::uint32_t> address,
                                                   std::span<const std::uint8_t> out, std::size_t readBytes)
{
    // Logged before the QPI test, so misread commands appear in the list as well.
    commands_.push_back(opcode);
    // All ones is the default reply; a branch that has nothing to answer leaves it untouched.
    std::vector<std::uint8_t> in(readBytes, 0xFF);
    if (qpi_) {
        // Single-line bits read four lines at a time: nothing it does is what was sent.
        ++misread_;
        return in;
    }
    const bool busy = busyPolls_ > 0;
    // Addresses wrap at the end of the memory, so no access here runs outside it.
    const auto at = [&](std::uint32_t offset) { return static_cast<std::size_t>(offset % memory_.size()); };
    switch (opcode) {
    case 0x05:
        std::fill(in.begin(), in.end(), readStatus(1));
        // The reply is filled before the count drops, so after startWork(3) three transactions
        // show WIP and the fourth shows idle. A transaction counts once however many bytes it
        // reads. The latch of an erase or program clears here, when the work ends.
        if (busyPolls_ > 0 && --busyPolls_ == 0)
            status_ &= static_cast<std::uint16_t>(~kWel);
        break;
    case 0x35:
        // The reply stays all ones, and from the next transfer on the chip misreads everything
        // until powerCycle().
        if (maker_.qpiOn0x35) {
            qpi_ = true;
            break;
        }
        if (maker_.statusRegisters == 2) {
            std::fill(in.begin(), in.end(), readStatus(2));
            if (maker_.suspendCommand == 0x35 && suspended_)
                std::fill(in.begin(), in.end(), static_cast<std::uint8_t>(readStatus(2) | maker_.suspendBits));
        }
        break;
    case 0x2B:
    case 0x48:
        if (opcode == maker_.suspendCommand)
            std::fill(in.begin(), in.end(), static_cast<std::uint8_t>(suspended_ ? maker_.suspendBits : 0));
        break;
    case 0x9F: {
        if (busy)
            break; // all ones: the chip is not listening
        const std::uint8_t id[3] = {static_cast<std::uint8_t>(maker_.jedecId >> 16),
                                    static_cast<std::uint8_t>(maker_.jedecId >> 8), static_cast<std::uint8_t>(maker_.jedecId)};
        for (std::size_t i = 0; i < in.size() && i < 3; ++i)
            in[i] = id[i];
        break;
    }
    case 0x06:
        if (!busy)
            status_ |= kWel;
        break;
    case 0x04:
        if (!busy)
            status_ &= static_cast<std::uint16_t>(~kWel);
        break;
    case 0x7A:
        // A resumed operation has work left, so the chip turns busy again; with resumes_ false the
        // command does nothing and the suspension stays.
        if (suspended_ && resumes_) {
            suspended_ = false;
            startWork(kWorkPolls);
        }
        break;
    case 0x01:
        if (!busy)
            writeStatus(out, false);
        break;
    case 0x31:
        if (!busy && maker_.takes0x31)
            writeStatus(out, true);
        break;
    case 0x03:
        for (std::size_t i = 0; address && i < in.size(); ++i)
            in[i] = memory_[at(*address + static_cast<std::uint32_t>(i))];
        break;
    case 0x02:
    case 0x20:
    case 0xD8: {
        // A missing latch, a busy chip or an absent address drops the command without any error,
        // so the caller learns of it only by reading back.
        if (busy || (status_ & kWel) == 0 || !address)
            break;
        if (protectedRegion() || suspended_)
            break; // ignored, the latch left set
        if (opcode == 0x02) {
            // Programming wraps inside its 256-byte page: four bytes at 0x1FE go to 0x1FE, 0x1FF,
            // 0x100 and 0x101. The AND can only clear bits, so unerased bytes end up mixed with
            // the old ones.
            const std::uint32_t page = *address & ~0xFFu;
            for (std::size_t i = 0; i < out.size(); ++i)
                memory_[at(page | ((*address + static_cast<std::uint32_t>(i)) & 0xFF))] &= out[i];
        } else {
            const std::uint32_t length = opcode == 0x20 ? 0x1000 : 0x10000;
            // Rounds down to the unit erased: address 0x12345 starts at 0x12000 for 0x20 and at
            // 0x10000 for 0xD8.
            const std::uint32_t start = *address & ~(length - 1);
            for (std::uint32_t i = 0; i < length; ++i)
                memory_[at(start + i)] = 0xFF;
        }
        startWork(kWorkPolls);
        break;
    }
    default:
        break; // not a command of these parts: ignored
    }
    return in;
}

} // namespace esp32c3sim
