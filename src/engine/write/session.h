#pragma once

#include "base/console.h"
#include "base/errors.h"
#include "base/write_flash_args.h"
#include "link/reset.h"
#include "loader/loader.h"
#include "loader/security_info.h"
#include "write/deflate_upload.h"
#include "write/line_rate.h"
#include "write/line_watch.h"
#include "write/write_flash.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace engine {

// One connection to the chip and what is set up on it: the line rate, the
// flasher that takes the writes, the attached flash. When the line fails at
// a rate it steps down; when the chip cannot be reached to be told, a reset
// brings back its ROM loader and what the reset undid is set up again.
class WriteSession {
public:
    WriteSession(Loader& loader, ResetDriver& reset, const WriteFlashArgs& args, std::uint32_t flashSize,
        const Console& console, const WriteFlashOptions& options);

    // Resets the chip into its ROM loader, syncs and checks it is ours;
    // learns its security state.
    void connect();
    // What the chip's security eFuses turn on, as read at connect.
    const SecurityInfo& security() const { return _security; }
    // From the boot rate up to the fastest rate that holds.
    void raiseRate();
    // Our RAM flasher where it starts, the ROM loader otherwise, and the
    // flash attached to it.
    void startFlasher();
    // Runs `work` with the flasher set up. When the line fails beyond what
    // the work's own recovery absorbs, the rate steps down and the work runs
    // again; at the lowest rate the failure is the run's.
    void holdingTheLine(const std::function<void()>& work);
    // Starts the new firmware, or leaves the chip in its loader.
    void leave();

    // The line rate the writes go at; over USB-Serial/JTAG, which has none,
    // the rate asked for.
    std::uint32_t lineRate() const;
    // What the rungs given up say of the line; empty when none garbled.
    QString lineTrouble() const { return _rate.lineTrouble(); }

    Loader& loader() { return _loader; }
    const Console& console() const { return _console; }
    const WriteFlashArgs& args() const { return _args; }
    const WriteFlashOptions& options() const { return _options; }
    // The flash's JEDEC ID as our flasher read it; none through the ROM loader.
    std::optional<std::uint32_t> flashId() const { return _flashId; }
    // How the blocks go to whoever takes them now.
    const UploadSettings& upload() const { return _upload; }

private:
    // Asks the chip which port its loader talks on; USB-Serial/JTAG's rules
    // follow its answer, the vendor id only where it gives none.
    void learnChipPort();
    BeforeConnect reconnectReset() const;
    void resetIntoRomLoader(const QString& context);
    void resetAfterLineFailure(std::uint32_t failedRate, const QString& problem);
    void recoverFromSilence(const ChipSilent& silent);
    bool stepDownInWrite(const QString& problem);
    UploadSettings chooseFlasher();
    // Why our RAM flasher is not to be uploaded to this chip; empty if it may.
    QString whyRomLoaderOnly() const;
    void keepUsbWatchdogsQuiet();
    void prepareWriter();

    Loader& _loader;
    ResetDriver& _reset;
    LineRate _rate;
    LineWatch _lineWatch; // over every upload of the session, whatever its rate
    const WriteFlashArgs& _args;
    const std::uint32_t _flashSize;
    const Console& _console;
    const WriteFlashOptions& _options;
    UploadSettings _upload;
    SecurityInfo _security;
    bool _overUsb; // the chip's own USB port: no line rate, its watchdogs, its reset
    Flasher _answering = Flasher::Rom; // who takes commands now
    // Undone by a reset; our flasher, once up, is not uploaded again.
    bool _flasherChosen = false;
    bool _flashAttached = false;
    // A step-down in the middle of a write lost the chip: the failure that
    // follows calls for a reset, not another step.
    std::optional<std::uint32_t> _lostInStepAt;
    std::optional<std::uint32_t> _flashId;
    bool _silenceRecovered = false; // a silent chip is reset once in a session
};

} // namespace engine
