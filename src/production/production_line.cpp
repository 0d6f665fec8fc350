/*
 * Runs each board's write on a thread of its own and keeps the state of the ports under one mutex.
 * run() repeats a cycle: look at the ports, start boards, listen where runs ended, join finished
 * threads, then sleep on _wake. A board's thread comes back twice: through admit(), which claims
 * its MAC, and through finish_board(), which stores the result and frees the port. Listeners are
 * moved to _retired and destroyed with the mutex released, because their callback locks it.
 */
#include "production_line.h"

#include <QStringList>

#include <algorithm>

namespace production {

int exit_status(const ProductionSummary& summary)
{
    if (summary.no_board)
        return 2;
    // An empty list counts as all passed: a watch stopped before any board came gives 0.
    const bool all_passed = std::all_of(summary.boards.begin(), summary.boards.end(),
        [](const BoardResult& board) { return board.outcome == BoardOutcome::Passed; });
    return all_passed ? 0 : 1;
}

ProductionLine::ProductionLine(ProductionSetup setup, LineOutput& output)
    : _setup(std::move(setup))
    , _output(output)
    , _selection(_setup.selection)
{
}

ProductionLine::~ProductionLine()
{
    // The mutex is not held here: a board's thread ends in finish_board(), which locks it, so
    // joining under it would deadlock.
    for (const auto& board : _boards) {
        board->abandoned.store(true);
        if (board->thread.joinable())
            board->thread.join();
    }
    // Listeners next, while the lock their news takes is still there.
    _places.clear();
    _retired.clear();
}

ProductionSummary ProductionLine::run()
{
    ProductionSummary summary;
    Lock lock(_mutex);
    if (_setup.watch)
        _output.line(QStringLiteral("Waiting for boards; Ctrl-C stops taking new ones."));
    for (bool first_look = true;; first_look = false) {
        // Without watch the ports are looked at once; with it, on every turn until a stop is
        // requested.
        if (_stop_requests == 0 && (_setup.watch || first_look))
            look_at_ports(lock, first_look, summary.no_board);
        if (summary.no_board)
            break;
        if (_setup.watch && _stop_requests == 0)
            listen_where_runs_ended();
        join_finished();
        // Decided again here, since look_at_ports() releases the lock and a stop may have come in
        // meanwhile.
        const bool taking = _setup.watch && _stop_requests == 0;
        if (!taking && !any_running())
            break;
        retire_listeners(lock);
        // There is no predicate, as each turn examines everything afresh. A notification sent
        // while the lock was released above is made up for by the timeout, 500 ms by default.
        _wake.wait_for(lock, _setup.poll_interval);
    }
    for (auto& [port, place] : _places)
        _retired.push_back(std::move(place.listener));
    retire_listeners(lock);
    lock.unlock();
    // The loop ends either before any board was started or once each has its result, so the result
    // can be dereferenced after the join.
    for (const auto& board : _boards) {
        if (board->thread.joinable())
            board->thread.join();
        // A chip turned away is another port's board, counted there.
        if (counts_as_board(board->result->outcome))
            summary.boards.push_back(*board->result);
    }
    // Ports were tried but none counted as a board: exit_status() then gives 2, where the empty
    // list alone would give 0.
    if (!_setup.watch && summary.boards.empty() && !summary.no_board) {
        _output.line(QStringLiteral("No ESP32-C3 board found: no chip answered on the ports tried."));
        summary.no_board = true;
    }
    return summary;
}

// Called with the lock held and returns with it held, but releases it in between: state read
// before the call may have changed after it.
void ProductionLine::look_at_ports(Lock& lock, bool first_look, bool& none_found)
{
    // The system's list may take a while: the boards' threads go on meanwhile.
    const PortSelection selection = _selection;
    lock.unlock();
    const QList<SerialPortEntry> listed = _setup.list_ports();
    lock.lock();
    const QStringList ports = selection.ports_taken(listed);
    if (first_look && ports.isEmpty() && !_setup.watch) {
        _output.line(QStringLiteral("No ESP32-C3 board found: plug one in, or add --watch to wait for boards."));
        none_found = true;
        return;
    }
    // A port gone (or re-plugged) after its run: the next board there is new.
    // One that blips during its run stays taken.
    QStringList forgotten;
    // Names are gathered first because forget_place() erases from _places, which would invalidate
    // this loop's iterator.
    for (const auto& [port, place] : _places) {
        // A port left out by the selection counts as gone too. The listener's PortGone catches a
        // quick re-plug, where the port is in the list at both looks.
        const bool gone = !ports.contains(port)
            || (place.listener && place.listener->heard() == BannerListener::Heard::PortGone);
        if (!place.running && gone)
            forgotten.append(port);
    }
    for (const QString& port : forgotten) {
        // A re-plugged port is still in ports, so with its place erased the loop below starts it
        // as new in this same look.
        forget_place(port);
        // Not one left out of the selection while it stays plugged in.
        const bool unplugged = std::none_of(listed.begin(), listed.end(), [&](const SerialPortEntry& entry) { return entry.name == port; });
        if (_setup.observer && unplugged)
            _setup.observer->board_unplugged(port);
    }
    for (const QString& port : ports) {
        // Catches a stop requested while the lock was released for the listing.
        if (_stop_requests > 0)
            break;
        const auto place = _places.find(port);
        if (place == _places.end()) {
            start_board(port);
        } else if (!place->second.running && place->second.listener
            && place->second.listener->heard() == BannerListener::Heard::PowerOn) {
            _output.line(QStringLiteral("%1: a board powered up (its ROM's power-on banner)").arg(port));
            start_board(port);
        }
    }
}

void ProductionLine::start_board(const QString& port)
{
    // Needs the mutex held. A new place is created here if the port has none; an old one is reused
    // after a power-on banner.
    Place& place = _places[port];
    _retired.push_back(std::move(place.listener));
    place.running = true;
    auto board = std::make_unique<Board>();
    board->port = port;
    board->output = std::make_unique<BoardOutput>(_output, port, _setup.job.verbosity == engine::Verbosity::Verbose,
        _setup.progress_interval, _setup.observer);
    // The reference stays valid while _boards grows, since the vector moves the pointers and not
    // the boards.
    Board& started = *board;
    _boards.push_back(std::move(board));
    started.thread = std::thread([this, &started] {
        const BoardAdmission admission = [this, &started](const QString& mac) { return admit(started.port, mac); };
        finish_board(started, flash_board(started.port, _setup.job, *started.output, started.abandoned, admission));
    });
}

// From the board's thread, once its MAC is read and before anything is
// written.
std::optional<QString> ProductionLine::admit(const QString& port, const QString& mac)
{
    // A chip in Secure Download Mode keeps its MAC to itself: such boards
    // cannot be told apart, so each is taken as it comes.
    if (mac.isEmpty())
        return std::nullopt;
    // The lookups and the claim below share one lock, so two ports reading the same MAC at the
    // same moment cannot both be admitted.
    const std::lock_guard lock(_mutex);
    if (const auto running = _running_macs.find(mac); running != _running_macs.end())
        return QStringLiteral("MAC %1 is being flashed on %2 already; not started again here").arg(mac, running->second);
    // If chip A passed on this port and is merely reset, its banner starts a run that ends here.
    // If chip B comes instead, A's entry is dropped below and A may be flashed again later.
    if (const auto passed = _passed_macs.find(mac); passed != _passed_macs.end()) {
        return passed->second == port
            ? QStringLiteral("the board that passed here is still in place (MAC %1); not written again").arg(mac)
            : QStringLiteral("MAC %1 passed on %2 just now; not flashed again").arg(mac, passed->second);
    }
    // Another chip on this port: the one that passed here has left it.
    std::erase_if(_passed_macs, [&](const auto& entry) { return entry.second == port; });
    _running_macs[mac] = port;
    return std::nullopt;
}

void ProductionLine::finish_board(Board& board, const BoardResult& result)
{
    // Done before the result is stored, so run() cannot return with a record still to be written,
    // and without the mutex, so a slow report does not hold up other boards.
    if (_setup.report && counts_as_board(result.outcome)) {
        if (const auto failure = _setup.report->append(result, _setup.job.write.images())) {
            _output.line(QStringLiteral("%1: could not add to the report: %2").arg(board.port, *failure));
            if (_setup.observer)
                _setup.observer->record_failed(board.port, *failure);
        }
    }
    const std::lock_guard lock(_mutex);
    board.result = result;
    // The port is compared because a chip turned away here may be running elsewhere: with M
    // claimed by port 1, the end of M's run on port 2 must leave that claim alone.
    if (const auto running = _running_macs.find(result.mac); running != _running_macs.end() && running->second == board.port)
        _running_macs.erase(running);
    if (result.outcome == BoardOutcome::Passed && !result.mac.isEmpty())
        _passed_macs[result.mac] = board.port;
    Place& place = _places[board.port];
    place.running = false;
    // Not retried, and not listened to, until it is plugged in again.
    place.listen = result.outcome != BoardOutcome::NotABoard;
    _wake.notify_all();
}

void ProductionLine::forget_place(const QString& port)
{
    // Once its port is forgotten, a chip that passed there may be flashed again. The port must
    // have a place: the lookup below is not checked.
    std::erase_if(_passed_macs, [&](const auto& entry) { return entry.second == port; });
    const auto place = _places.find(port);
    _retired.push_back(std::move(place->second.listener));
    _places.erase(place);
}

// Nothing is sent to a port whose run ended: it is only listened to.
void ProductionLine::listen_where_runs_ended()
{
    for (auto& [port, place] : _places) {
        if (place.running || place.listener || !place.listen)
            continue;
        // The callback only wakes run(); what was heard is read through heard() at the next look
        // at the ports.
        place.listener = std::make_unique<BannerListener>(port, _setup.job.open_link, [this] {
            const std::lock_guard lock(_mutex);
            _wake.notify_all();
        }, _setup.banner_settle);
    }
}

// A board's thread is done once its result is in.
void ProductionLine::join_finished()
{
    for (const auto& board : _boards) {
        // Joining under the mutex cannot deadlock here: the result is set under that mutex, so a
        // thread whose result is visible has already released it.
        if (board->result && board->thread.joinable())
            board->thread.join();
    }
}

void ProductionLine::retire_listeners(Lock& lock)
{
    if (_retired.empty())
        return;
    // Moved to a local so that the listeners are destroyed between unlock and lock; the caller
    // must expect shared state to change across this call.
    std::vector<std::unique_ptr<BannerListener>> retired = std::move(_retired);
    _retired.clear();
    lock.unlock();
    retired.clear();
    lock.lock();
}

bool ProductionLine::any_running() const
{
    // A missing result is what marks a board as running. The caller holds the mutex.
    return std::any_of(_boards.begin(), _boards.end(), [](const auto& board) { return !board->result; });
}

void ProductionLine::request_stop()
{
    const std::lock_guard lock(_mutex);
    // Requests are counted, not flagged: the first stops new boards, the second abandons, and
    // later ones only wake run().
    ++_stop_requests;
    if (_stop_requests == 1) {
        const auto running = std::count_if(_boards.begin(), _boards.end(), [](const auto& board) { return !board->result; });
        _output.line(running > 0
                ? QStringLiteral("Stopping: no new boards; letting %1 running finish (Ctrl-C again abandons them).").arg(running)
                : QStringLiteral("Stopping."));
    } else if (_stop_requests == 2) {
        abandon_running();
    }
    _wake.notify_all();
}

void ProductionLine::change_selection(PortSelection selection)
{
    const std::lock_guard lock(_mutex);
    _selection = std::move(selection);
    // Wakes run() so that the new selection need not wait out the poll interval.
    _wake.notify_all();
}

void ProductionLine::abandon_running()
{
    QStringList ports;
    for (const auto& board : _boards) {
        if (board->result)
            continue;
        // This only asks the run to end: run() still waits for the thread to hand in its result
        // through finish_board().
        board->abandoned.store(true);
        ports.append(board->port);
    }
    if (!ports.isEmpty())
        _output.line(QStringLiteral("Abandoning the boards still being flashed: %1").arg(ports.join(QStringLiteral(", "))));
}

} // namespace production
