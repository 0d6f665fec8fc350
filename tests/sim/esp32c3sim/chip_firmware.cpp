/*
 * Sends each command to the loader in charge: the RAM flasher while stub_ holds one, otherwise the
 * ROM loader. When the ROM reports a started RAM program, start may create the flasher and add its
 * greeting to that same outcome. Resetting or replacing the board empties stub_, which hands
 * control back to the ROM.
 */
#include "esp32c3sim/chip_firmware.h"

namespace esp32c3sim {

ChipFirmware::ChipFirmware(FlashMemory& flash, const ChipIdentity& chip, const FaultPlan& faults, bool timing,
                           std::optional<LoadedProgram> stubImage, stub::Link link)
    : flash_(flash)
    , faults_(faults)
    , timing_(timing)
    , stubImage_(std::move(stubImage))
    , link_(link)
    , rom_(flash, chip, faults, link == stub::Link::UsbSerialJtag)
{
}

void ChipFirmware::reset()
{
    stub_.reset();
    rom_.reboot();
}

void ChipFirmware::replaceBoard(const RegisterMap::Mac& mac, bool keepFlash)
{
    stub_.reset();
    if (!keepFlash)
        flash_.erase(0, FlashMemory::kSize);
    rom_.replaceChip(mac);
}

LoaderOutcome ChipFirmware::handle(const Request& request, SteadyClock::time_point now)
{
    if (stub_) {
        LoaderOutcome outcome = stub_->handle(request, now);
        // The reset destroys the flasher that produced this outcome, so the outcome is held by
        // value.
        if (outcome.next == LoaderOutcome::Next::Reboot)
            reset();
        return outcome;
    }
    LoaderOutcome outcome = rom_.handle(request);
    if (outcome.next == LoaderOutcome::Next::RamProgram) {
        if (const auto program = rom_.takeStartedProgram())
            start(*program, outcome);
    }
    return outcome;
}

// The stub greets once the ROM's MEM_END reply has left.
void ChipFirmware::start(const LoadedProgram& program, LoaderOutcome& outcome)
{
    // Leaving here keeps stub_ empty and adds no greeting, but the ROM's replies in the outcome
    // still stand.
    if (!stubImage_ || program != *stubImage_ || faults_.stubSilent)
        return;
    stub_.emplace(flash_, rom_.registers(), faults_, timing_);
    const stub::FlashCheck check = StubFlasher::checkFlash(faults_);
    outcome.unsolicitedAfter = stub::greeting(link_, check);
    outcome.unsolicitedDelay = check.greetingDelay;
}

} // namespace esp32c3sim
