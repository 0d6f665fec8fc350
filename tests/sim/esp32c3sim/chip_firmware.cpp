#include "chip_firmware.h"

namespace esp32c3sim {

ChipFirmware::ChipFirmware(FlashMemory& flash, const ChipIdentity& chip, const FaultPlan& faults, bool timing,
                           std::optional<LoadedProgram> stubImage)
    : flash_(flash)
    , faults_(faults)
    , timing_(timing)
    , stubImage_(std::move(stubImage))
    , rom_(flash, chip, faults)
{
}

LoaderOutcome ChipFirmware::handle(const Request& request, SteadyClock::time_point now)
{
    if (stub_) {
        LoaderOutcome outcome = stub_->handle(request, now);
        if (outcome.next == LoaderOutcome::Next::Reboot) {
            stub_.reset();
            rom_.reboot();
        }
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
    if (!stubImage_ || program != *stubImage_ || faults_.stubSilent)
        return;
    stub_.emplace(flash_, rom_.registers(), faults_, timing_);
    outcome.unsolicitedAfter = stub::greeting(stub::Link::Uart0);
}

} // namespace esp32c3sim
