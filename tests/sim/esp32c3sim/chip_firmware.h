#pragma once

#include <optional>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/stop_signal.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flasher/stub_flasher.h"
#include "esp32c3sim/rom/chip_identity.h"
#include "esp32c3sim/rom/loaded_program.h"
#include "esp32c3sim/rom/rom_loader.h"

namespace esp32c3sim {

// What runs on the chip: the ROM loader from reset and, after MEM_END(0,
// entry), the uploaded code. The simulator cannot run RISC-V code, so when
// the upload is exactly our RAM flasher's image it answers as that flasher
// does, and any other code is silent, as a chip running unknown code is.
class ChipFirmware {
public:
    // `stubImage`: the program recognised as our RAM flasher; none = nothing is.
    ChipFirmware(FlashMemory& flash, const ChipIdentity& chip, const FaultPlan& faults, bool timing,
                 std::optional<LoadedProgram> stubImage, stub::Link link = stub::Link::Uart0);

    // `now` is when the command finished arriving.
    LoaderOutcome handle(const Request& request, SteadyClock::time_point now);
    // False while unknown code runs, after a crash or after a jump to the
    // application.
    bool listening() const { return stub_ || rom_.listening(); }
    bool stubRunning() const { return stub_.has_value(); }
    // Our flasher lost received bytes to a full FIFO (nothing else is told).
    void receiveOverflowed()
    {
        if (stub_)
            stub_->receiveOverflowed();
    }
    // A reset from outside (the USB-Serial/JTAG sequence): back to the ROM
    // loader, flash kept.
    void reset();
    // A brown-out: the chip resets and boots its application.
    void brownOut()
    {
        stub_.reset();
        rom_.bootApplication();
    }
    // The board taken off and another placed: a chip with `mac`, its flash
    // blank unless `keepFlash`.
    void replaceBoard(const RegisterMap::Mac& mac, bool keepFlash = false);

private:
    void start(const LoadedProgram& program, LoaderOutcome& outcome);

    FlashMemory& flash_;
    FaultPlan faults_;
    bool timing_;
    std::optional<LoadedProgram> stubImage_;
    stub::Link link_;
    RomLoader rom_;
    std::optional<StubFlasher> stub_;
};

} // namespace esp32c3sim
