/*
 * Takes boards as their ports appear, flashes each on a thread of its own and gathers the results
 * in the order the boards were taken. run() loops on the caller's thread: look for ports, check
 * whether anything is left to do, sleep until woken. Board threads and request_stop() change the
 * results and _stop_requests under _mutex and wake the loop through _wake.
 */
#include "production_line.h"

#include <QStringList>

#include <algorithm>

namespace cli {

int exit_status(const ProductionSummary& summary)
{
    // Checked first because all_of is true for an empty list: a watch stopped before any board
    // came gives 0, while finding none without --watch must give 2.
    if (summary.no_board)
        return 2;
    const bool all_passed = std::all_of(summary.boards.begin(), summary.boards.end(),
        [](const BoardResult& board) { return board.outcome == BoardOutcome::Passed; });
    return all_passed ? 0 : 1;
}

ProductionLine::ProductionLine(ProductionSetup setup, LineOutput& output)
    : _setup(std::move(setup))
    , _output(output)
{
}

ProductionLine::~ProductionLine()
{
    // _mutex is not held here, because a thread still running needs it in finish_board to end.
    // After a completed run() the threads are already joined, hence the joinable() check.
    for (const auto& board : _boards) {
        board->abandoned.store(true);
        if (board->thread.joinable())
            board->thread.join();
    }
}

ProductionSummary ProductionLine::run()
{
    ProductionSummary summary;
    QSet<QString> taken; // ports started and not seen gone since
    std::unique_lock lock(_mutex);
    if (_setup.watch)
        _output.line(QStringLiteral("Waiting for boards; Ctrl-C stops taking new ones."));
    for (bool first_look = true;; first_look = false) {
        if (_stop_requests == 0 && (_setup.watch || first_look))
            take_new_boards(lock, taken, first_look, summary.no_board);
        if (summary.no_board)
            break;
        const bool taking = _setup.watch && _stop_requests == 0;
        if (!taking && !any_running())
            break;
        // No predicate is needed: a spurious wake just goes round the loop again. The timeout
        // paces the look for new ports, and a board's end or a stop cuts it short.
        _wake.wait_for(lock, _setup.poll_interval);
    }
    // Every board taken has its result by now, so the joins only wait for threads on their way out
    // and each result can be dereferenced.
    lock.unlock();
    for (const auto& board : _boards) {
        board->thread.join();
        summary.boards.push_back(*board->result);
    }
    return summary;
}

void ProductionLine::take_new_boards(std::unique_lock<std::mutex>& lock, QSet<QString>& taken, bool first_look, bool& none_found)
{
    // The system's list may take a while: the boards' threads go on meanwhile.
    lock.unlock();
    const QStringList ports = board_ports(_setup.list_ports());
    lock.lock();
    if (first_look && ports.isEmpty() && !_setup.watch) {
        _output.line(QStringLiteral("No ESP32-C3 board found: plug one in, or add --watch to wait for boards."));
        none_found = true;
        return;
    }
    // A board pulled after its run, or during it, makes room for the next.
    for (auto it = taken.begin(); it != taken.end();)
        it = ports.contains(*it) ? std::next(it) : taken.erase(it);
    for (const QString& port : ports) {
        // A board pulled mid-run leaves `taken` while its thread still works, so one put back on
        // that port waits until the old thread has set its result. _stop_requests is read again
        // because a stop may have come while the lock was released.
        const bool running = std::any_of(_boards.begin(), _boards.end(),
            [&](const auto& board) { return board->port == port && !board->result; });
        if (taken.contains(port) || running || _stop_requests > 0)
            continue;
        taken.insert(port);
        start_board(port);
    }
}

void ProductionLine::start_board(const QString& port)
{
    auto board = std::make_unique<Board>();
    board->port = port;
    board->output = std::make_unique<BoardOutput>(_output, port, _setup.job.verbosity == engine::Verbosity::Verbose,
        _setup.progress_interval);
    Board& started = *board;
    // The vector holds pointers, so `started` stays valid when it grows. The caller holds _mutex,
    // which keeps the new thread from recording its result before started.thread is assigned.
    _boards.push_back(std::move(board));
    started.thread = std::thread([this, &started] {
        finish_board(started, flash_board(started.port, _setup.job, *started.output, started.abandoned));
    });
}

void ProductionLine::finish_board(Board& board, const BoardResult& result)
{
    // The record is written before the result is set, so run() cannot return with it pending, and
    // outside _mutex, so a slow file does not hold up the line.
    if (_setup.report && !_setup.report->append(result, _setup.job.write.images()))
        _output.line(QStringLiteral("%1: could not add to the report: %2").arg(board.port, _setup.report->error()));
    const std::lock_guard lock(_mutex);
    board.result = result;
    _wake.notify_all();
}

bool ProductionLine::any_running() const
{
    return std::any_of(_boards.begin(), _boards.end(), [](const auto& board) { return !board->result; });
}

void ProductionLine::request_stop()
{
    const std::lock_guard lock(_mutex);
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

void ProductionLine::abandon_running()
{
    QStringList ports;
    for (const auto& board : _boards) {
        if (board->result)
            continue;
        // This only raises a flag: the board counts as running until flash_board returns, and
        // run() goes on waiting for it.
        board->abandoned.store(true);
        ports.append(board->port);
    }
    if (!ports.isEmpty())
        _output.line(QStringLiteral("Abandoning the boards still being flashed: %1").arg(ports.join(QStringLiteral(", "))));
}

} // namespace cli
