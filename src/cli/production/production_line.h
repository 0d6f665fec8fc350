#pragma once

#include "board_report.h"
#include "board_run.h"
#include "line_output.h"
#include "port_list.h"

#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

struct ProductionSetup {
    BoardJob job;
    bool watch = false;              // keep taking boards as their ports appear
    PortEnumerator list_ports;       // the ports present now
    BoardReport* report = nullptr;   // none without --report
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds progress_interval{3000};
};

struct ProductionSummary {
    bool no_board = false; // nothing to flash and not watching
    std::vector<BoardResult> boards; // in the order they were found
};

// 0 when every board passed, 2 when there was none to flash without --watch,
// 1 otherwise.
int exit_status(const ProductionSummary& summary);

// Flashes every board port present, each on a thread of its own; with
// watch, also each that appears later, until stopped. A port that goes away
// and comes back is a new board.
class ProductionLine {
public:
    ProductionLine(ProductionSetup setup, LineOutput& output);
    ~ProductionLine(); // abandons and joins what still runs
    ProductionLine(const ProductionLine&) = delete;
    ProductionLine& operator=(const ProductionLine&) = delete;

    // Blocks until the boards taken are done and, with watch, a stop was
    // requested.
    ProductionSummary run();

    // From any thread. The first request takes no more boards and lets the
    // running ones finish; the next abandons them, naming each.
    void request_stop();

private:
    struct Board {
        QString port;
        std::atomic<bool> abandoned{false};
        std::unique_ptr<BoardOutput> output;
        std::optional<BoardResult> result; // set under _mutex when it ends
        std::thread thread;
    };

    void take_new_boards(std::unique_lock<std::mutex>& lock, QSet<QString>& taken, bool first_look, bool& none_found);
    void start_board(const QString& port);
    void finish_board(Board& board, const BoardResult& result);
    bool any_running() const;
    void abandon_running();

    const ProductionSetup _setup;
    LineOutput& _output;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    int _stop_requests = 0;
    std::vector<std::unique_ptr<Board>> _boards;
};

} // namespace cli
