#include "esp32c3sim/flasher/stub_startup.h"

#include "esp32c3sim/flash/flash_chip_model.h"
#include "esp32c3sim/flasher/stub_protocol.h"

namespace esp32c3sim {

namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kSpiClock{25}; // 40 MHz
constexpr nanoseconds kTransactionWork{5000};
// The emulator's and a common board's flash.
constexpr std::uint32_t kDefaultFlashId = 0xC84016;

// One transaction of `bits` on the line, command included.
nanoseconds transaction(int bits)
{
    return kTransactionWork + bits * kSpiClock;
}

const nanoseconds kResume = transaction(8);
const nanoseconds kStatusPoll = transaction(16); // 0x05 and one register
const nanoseconds kReadId = transaction(32);     // 0x9F and three bytes
const nanoseconds kWriteEnable = transaction(8) + kStatusPoll; // 0x06, then the latch checked

// Register 1, and register 2 where its maker reads it with 0x35 safely.
nanoseconds statusRead(const std::optional<FlashMakerModel>& maker)
{
    const bool readsRegister2 = maker && maker->statusRegisters == 2 && !maker->qpiOn0x35;
    return readsRegister2 ? 2 * kStatusPoll : kStatusPoll;
}

} // namespace

nanoseconds stubFlashStartupTime(const FaultPlan& faults, const NorFlashTimings& timings)
{
    switch (faults.flashState) {
    case FaultPlan::FlashState::Absent:
    case FaultPlan::FlashState::StatusStuck:
        // Busy for good: the wait for idle runs to its bound, then the ID.
        return kResume + stub::kBlockEraseBound + kReadId;
    case FaultPlan::FlashState::Normal:
    case FaultPlan::FlashState::Protected:
    case FaultPlan::FlashState::Locked:
        break;
    }
    const std::optional<FlashMakerModel> maker = flashMakerModel(faults.flashId.value_or(kDefaultFlashId));
    nanoseconds time = kResume + kStatusPoll + kReadId + statusRead(maker);
    if (maker && maker->suspendCommand != 0)
        time += kStatusPoll;
    // Only a maker whose status writes are known gets them; an unknown one
    // is left as it is (Micron's row: two registers, neither write known).
    const bool writable = maker && (maker->statusRegisters == 1 || maker->twoByteWriteSetsRegister2 || maker->takes0x31);
    if (faults.flashState == FaultPlan::FlashState::Normal || !writable)
        return time;
    // The protect bits cleared with one status write: the wait for idle
    // before it, the latch set, the write, the flash busy with it, then the
    // registers read again.
    time += kStatusPoll + kWriteEnable + transaction(maker && maker->statusRegisters == 2 ? 24 : 16);
    time += std::chrono::duration_cast<nanoseconds>(timings.statusWrite) + kStatusPoll + statusRead(maker);
    return time;
}

} // namespace esp32c3sim
