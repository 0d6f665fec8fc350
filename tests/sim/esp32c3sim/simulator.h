#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "esp32c3sim/sim_options.h"

namespace esp32c3sim {

class ChipSession;

// A simulated ESP32-C3 booted into UART download mode, behind a
// pseudo-terminal. Construction opens the flash file and the pty; serving
// starts with run() (on the calling thread) or start() (on a thread of its
// own), and begins by sending the boot banner, which waits in the pty until a
// host opens the device.
//
//   Simulator sim(options);
//   sim.start();
//   flashSomething(sim.devicePath());
//   sim.stop();
class Simulator {
public:
    explicit Simulator(SimOptions options); // throws std::runtime_error
    ~Simulator();                           // stops and joins
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The slave side, e.g. /dev/pts/5, for the host to open.
    const std::string& devicePath() const;

    // Serves until stop() or until the drop-after fault cuts the line. One
    // serving at a time: run() while already serving throws std::logic_error.
    void run();
    void start();
    // Safe from any thread and any number of times (not from the serving
    // thread): ends serving and returns once it has ended, whether it runs in
    // start()'s thread, which is joined, or in a run() on another thread.
    // Serving cannot be resumed afterwards.
    void stop();

    // True while run() or start()'s thread serves.
    bool serving() const;
    bool lineDropped() const;
    // The reset the host's DTR/RTS sequence causes on a USB-Serial/JTAG link
    // (options.usbSerialJtag). A pty carries no modem lines, so the host's
    // serial seam calls this; safe from any thread. The chip restarts in
    // download mode: banner with rst:0x15, the ROM loader, the flash kept.
    void resetFromUsb();
    // The reset a bridge board's auto-reset circuit makes when the host's
    // DTR/RTS release EN while GPIO9 is held low (the seam plays the circuit);
    // safe from any thread. The chip restarts in download mode: banner with
    // rst:0x1 (POWERON), the ROM loader at 115200, the flash kept.
    void resetFromEnPin();
    // The board pulled off a fixture whose bridge stays: the port stays open,
    // nothing answers. Safe from any thread.
    void pullBoard();
    // Another board placed on the same port and powered: a chip with `mac` and
    // a blank flash, in download mode, its banner with rst:0x1 (POWERON) at
    // 115200. Safe from any thread.
    void placeNewBoard(const std::array<std::uint8_t, 6>& mac);
    // The line rate the chip currently expects.
    std::uint32_t currentBaud() const;
    // What ended a background run() with an exception; empty otherwise.
    std::string backgroundError() const;

private:
    std::unique_ptr<ChipSession> session_;
    std::mutex threadMutex_;
    std::thread thread_;
    mutable std::mutex errorMutex_;
    std::string backgroundError_;
};

} // namespace esp32c3sim
