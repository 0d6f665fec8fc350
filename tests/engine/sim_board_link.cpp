#include "sim_board_link.h"

#include "esp32c3sim/simulator.h"

namespace enginetest {

SimBoard::SimBoard(esp32c3sim::Simulator& simulator, Options options)
    : _simulator(simulator)
    , _options(options)
{
}

engine::LinkOpener SimBoard::opener()
{
    return [this](const QString&) -> std::unique_ptr<engine::SerialLink> {
        return std::make_unique<SimBoardLink>(*this, engine::openSerialPort(QString::fromStdString(_simulator.devicePath())));
    };
}

SimBoardLink::SimBoardLink(SimBoard& board, std::unique_ptr<engine::SerialLink> port)
    : _board(board)
    , _port(std::move(port))
{
}

SimBoardLink::~SimBoardLink()
{
    settleEnPin();
}

void SimBoardLink::write(const QByteArray& bytes)
{
    settleEnPin();
    _port->write(bytes);
}

QByteArray SimBoardLink::read(std::chrono::milliseconds timeout)
{
    settleEnPin();
    return _port->read(timeout);
}

bool SimBoardLink::setBaudRate(std::uint32_t baud)
{
    if (_board.options().highestBaud && baud > *_board.options().highestBaud) {
        ++_board._refusedBaudRates;
        return false;
    }
    return _port->setBaudRate(baud);
}

bool SimBoardLink::setDtr(bool asserted)
{
    return setLines(asserted, _rts);
}

bool SimBoardLink::setRts(bool asserted)
{
    return setLines(_dtr, asserted);
}

void SimBoardLink::pause(std::chrono::milliseconds duration)
{
    settleEnPin();
    _port->pause(duration);
}

bool SimBoardLink::setLines(bool dtr, bool rts)
{
    switch (_board.options().wiring) {
    case SimBoard::Wiring::NoModemLines:
        return false;
    case SimBoard::Wiring::UsbSerialJtag:
        usbPeripheralSees(dtr, rts);
        break;
    case SimBoard::Wiring::Bridge:
        autoResetCircuitSees(dtr, rts);
        break;
    }
    _dtr = dtr;
    _rts = rts;
    return true;
}

// The reset fires on entering (DTR released, RTS asserted); staying there, as
// when a host writes RTS twice, does nothing more.
void SimBoardLink::usbPeripheralSees(bool dtr, bool rts)
{
    if (dtr && !rts) {
        _downloadArmed = true;
    } else if (!dtr && !rts) {
        _downloadArmed = false;
    } else if (!dtr && rts && (_dtr || !_rts)) {
        if (_downloadArmed) {
            ++_board._downloadResets;
            _board.simulator().resetFromUsb();
        } else {
            ++_board._applicationResets;
        }
    }
}

void SimBoardLink::autoResetCircuitSees(bool dtr, bool rts)
{
    const bool enWasLow = _rts && !_dtr;
    const bool enLow = rts && !dtr;
    if (enLow)
        _enReleasing = false;
    else if (enWasLow)
        _enReleasing = true;
}

void SimBoardLink::settleEnPin()
{
    if (!_enReleasing)
        return;
    _enReleasing = false;
    const bool gpio9Low = _dtr && !_rts;
    if (gpio9Low) {
        ++_board._downloadResets;
        _board.simulator().resetFromEnPin();
    } else {
        ++_board._applicationResets;
    }
}

} // namespace enginetest
