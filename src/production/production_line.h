#pragma once

#include "banner_listener.h"
#include "board_observer.h"
#include "board_report.h"
#include "board_run.h"
#include "line_output.h"
#include "port_list.h"
#include "port_selection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace production {

struct ProductionSetup {
    BoardJob job;
    bool watch = false;              // keep taking boards as their ports appear
    PortEnumerator list_ports;       // the ports present now
    PortSelection selection;         // --only and --skip
    BoardReport* report = nullptr;   // none without --report
    BoardObserver* observer = nullptr; // a window's tiles; none on the command line
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds progress_interval{3000};
    // After a run ends, how long a power-on banner on its port is taken for
    // the finished board's own restart.
    std::chrono::milliseconds banner_settle{1000};
};

struct ProductionSummary {
    bool no_board = false; // nothing to flash and not watching
    std::vector<BoardResult> boards; // in the order they were found
};

// 0 when every board passed, 2 when there was none to flash without --watch,
// 1 otherwise.
int exit_status(const ProductionSummary& summary);

// Flashes every board port present, each on a thread of its own; with
// watch, also each that appears later, until stopped. A board is its chip
// (its MAC), sitting on a port: a port is taken again only once its run has
// ended, and then, with watch, by a board that is new there: one plugged in
// after the port went away, or one placed on a fixture whose bridge stays,
// heard by its power-on banner. A chip being flashed, or passed, on another
// port is not started again.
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

    // From any thread: the ports taken from the next look at the ports on.
    // A run going on a port left out goes on.
    void change_selection(PortSelection selection);

private:
    struct Board {
        QString port;
        std::atomic<bool> abandoned{false};
        std::unique_ptr<BoardOutput> output;
        std::optional<BoardResult> result; // set under _mutex when it ends
        std::thread thread;
    };
    // A port with a run going, or ended while the port stayed.
    struct Place {
        bool running = true;
        bool listen = true; // for a board placed next, once the run ended
        std::unique_ptr<BannerListener> listener; // with watch, once its run ended
    };
    using Lock = std::unique_lock<std::mutex>;

    void look_at_ports(Lock& lock, bool first_look, bool& none_found);
    void start_board(const QString& port);
    void finish_board(Board& board, const BoardResult& result);
    std::optional<QString> admit(const QString& port, const QString& mac);
    void forget_place(const QString& port);
    void listen_where_runs_ended();
    void join_finished();
    void retire_listeners(Lock& lock);
    bool any_running() const;
    void abandon_running();

    const ProductionSetup _setup;
    LineOutput& _output;
    mutable std::mutex _mutex;
    PortSelection _selection; // the setup's, until changed
    std::condition_variable _wake;
    int _stop_requests = 0;
    std::vector<std::unique_ptr<Board>> _boards;
    std::map<QString, Place> _places;
    std::map<QString, QString> _running_macs; // MAC -> port
    std::map<QString, QString> _passed_macs;  // MAC -> port, while that port's place stays
    // Stopped outside the lock: a listener's last news takes it.
    std::vector<std::unique_ptr<BannerListener>> _retired;
};

} // namespace production
