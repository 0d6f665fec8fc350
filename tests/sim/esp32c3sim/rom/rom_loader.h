#pragma once

#include <cstdint>
#include <optional>

#include "esp32c3sim/base/fault_plan.h"
#include "esp32c3sim/base/loader_outcome.h"
#include "esp32c3sim/base/packet.h"
#include "esp32c3sim/flash/flash_commands.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/rom/chip_identity.h"
#include "esp32c3sim/rom/loaded_program.h"
#include "esp32c3sim/rom/memory_upload.h"
#include "esp32c3sim/rom/register_map.h"
#include "esp32c3sim/rom/reply_fields.h"
#include "esp32c3sim/rom/security_fuses.h"

namespace esp32c3sim {

// The ESP32-C3 ROM's serial loader: turns each command packet into the ROM's
// replies, stale fields included. It does no I/O and keeps no clock; the
// caller paces the line. After an END that runs user code, or a crash, it
// answers nothing; after an END that reboots it starts over as at power-on.
// Over USB-Serial/JTAG the ROM's port search answers the SYNC that finds the
// port itself, leaving the loader's reply fields as they were; and user code
// started after a software reset (the flash erased) comes back to that
// search, which answers its first SYNC with the direction byte 0 and ignores
// everything but SYNC until its second.
class RomLoader {
public:
    RomLoader(FlashMemory& flash, const ChipIdentity& chip, const FaultPlan& faults, bool usbSerialJtag = false);

    LoaderOutcome handle(const Request& request);
    // False once user code runs or the ROM has crashed.
    bool listening() const { return listening_; }
    // What MEM_END(0, entry) jumped to, once after that reply.
    std::optional<LoadedProgram> takeStartedProgram();
    // The chip's registers, which outlive the loader when RAM code runs.
    const RegisterMap& registers() const { return registers_; }
    // A software reset by code other than the loader's: back to power-on
    // state with the flash kept.
    void reboot() { powerOn(); }
    // Reset and booted from flash: the application runs, the loader is gone.
    void bootApplication()
    {
        powerOn();
        listening_ = false;
    }
    // Another chip of the same kind, with its own MAC, powered on in its place.
    void replaceChip(const RegisterMap::Mac& mac)
    {
        mac_ = mac;
        powerOn();
        softwareReset_ = false;
    }

private:
    LoaderOutcome serve(const Request& request);
    LoaderOutcome dispatch(const Request& request);
    LoaderOutcome sync(const Request& request) const;
    LoaderOutcome searchPort(const Request& request);
    void runUserCode();
    LoaderOutcome readRegister(const Request& request) const;
    LoaderOutcome writeRegisters(const Request& request);
    LoaderOutcome securityInfo(const Request& request) const;
    LoaderOutcome spiAttach(const Request& request);
    LoaderOutcome spiSetParams(const Request& request);
    bool refusedInSecureDownloadMode(std::uint8_t opcode) const;
    LoaderOutcome changeBaudrate(const Request& request) const;
    void powerOn();

    const ChipIdentity& chip_;
    bool usbSerialJtag_;
    bool refuseBaudChange_;
    SecurityFuses security_;
    RegisterMap::Mac mac_ = RegisterMap::kMac;
    RegisterMap registers_;
    FlashCommands flash_;
    MemoryUpload memory_;
    ReplyFields replyFields_;
    bool listening_ = true;
    bool searchingPort_ = false; // over USB, until a SYNC finds the port
    int syncsAfterUserCode_ = 0; // over USB, SYNCs the search takes after user code came back
    bool softwareReset_ = false; // the loader rebooted the chip since power-on
};

} // namespace esp32c3sim
