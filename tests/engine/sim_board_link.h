#pragma once

// The board between the engine and an in-process simulated chip. The engine
// talks to the chip's pseudo-terminal through the real serial port
// (engine::openSerialPort); a pty carries no modem lines, so this link plays
// the board's wiring of DTR and RTS and turns the reset sequences into the
// simulator's resets.
//
//   SimBoard board(chip.simulator(), {SimBoard::Wiring::UsbSerialJtag});
//   engine::writeFlash(args, console, board.opener(), options);
//   QCOMPARE(board.downloadResets(), 1);

#include "link/serial_link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace esp32c3sim {
class Simulator;
}

namespace enginetest {

class SimBoard {
public:
    enum class Wiring {
        // A USB-UART bridge with the usual auto-reset circuit: EN is low while
        // RTS is asserted and DTR is not, GPIO9 is low while DTR is asserted
        // and RTS is not. EN rises slowly (an RC), so the chip reads GPIO9 a
        // moment after its release: when the host next waits or talks.
        Bridge,
        // The chip's own USB-Serial/JTAG port (the simulator must run in its
        // USB mode). Its USB peripheral reads the lines itself: DTR asserted
        // with RTS released arms download mode, both released disarms it, and
        // RTS asserted with DTR released resets the chip at once, into
        // download mode when armed. Both asserted does nothing. This reading
        // is why the USB-Serial/JTAG sequence passes through both asserted,
        // never both released, between arming and the reset.
        UsbSerialJtag,
        // A port that cannot drive the lines at all, like a bare pty.
        NoModemLines,
    };

    struct Options {
        Wiring wiring = Wiring::Bridge;
        // A bridge that cannot set a rate above this one refuses it and keeps
        // the rate it had.
        std::optional<std::uint32_t> highestBaud;
        // The port shows Espressif's USB vendor id; a hub, a dock or a port
        // Windows lists without one does not.
        bool showsVendorId = true;
    };

    SimBoard(esp32c3sim::Simulator& simulator, Options options);

    // Opens the simulator's pty behind this board, whatever name is asked
    // for; every link it opens shares this board.
    engine::LinkOpener opener();

    esp32c3sim::Simulator& simulator() const { return _simulator; }
    const Options& options() const { return _options; }

    // Resets into download mode the lines caused so far.
    int downloadResets() const { return _downloadResets.load(); }
    // Resets that would boot the application in flash, which the simulated
    // chip does not model: it goes on as it was.
    int applicationResets() const { return _applicationResets.load(); }
    // Line rates the bridge refused.
    int refusedBaudRates() const { return _refusedBaudRates.load(); }

private:
    friend class SimBoardLink;

    esp32c3sim::Simulator& _simulator;
    Options _options;
    std::atomic<int> _downloadResets{0};
    std::atomic<int> _applicationResets{0};
    std::atomic<int> _refusedBaudRates{0};
};

// The serial link one open of a SimBoard gives: the real port on the pty,
// with the board's lines and rate limit in front of it.
class SimBoardLink final : public engine::SerialLink {
public:
    SimBoardLink(SimBoard& board, std::unique_ptr<engine::SerialLink> port);
    // A release of EN just before closing still resets the chip.
    ~SimBoardLink() override;

    QString portName() const override { return _port->portName(); }
    bool isUsbSerialJtag() const override
    {
        return _board.options().wiring == SimBoard::Wiring::UsbSerialJtag && _board.options().showsVendorId;
    }

    void write(const QByteArray& bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    void discardInput() override { _port->discardInput(); }
    bool setBaudRate(std::uint32_t baud) override;

    bool setDtr(bool asserted) override;
    bool setRts(bool asserted) override;
    void pause(std::chrono::milliseconds duration) override;

private:
    bool setLines(bool dtr, bool rts);
    void usbPeripheralSees(bool dtr, bool rts);
    void autoResetCircuitSees(bool dtr, bool rts);
    // The chip reads GPIO9 once EN has risen after a release.
    void settleEnPin();

    SimBoard& _board;
    std::unique_ptr<engine::SerialLink> _port;
    bool _dtr = false;
    bool _rts = false;
    bool _downloadArmed = false;  // USB: the peripheral's download flag
    bool _enReleasing = false;    // bridge: EN released, not yet high
};

} // namespace enginetest
