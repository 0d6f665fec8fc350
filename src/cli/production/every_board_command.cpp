/*
 * Runs a whole production session: parses the engine's arguments, opens the report, loads the
 * images, lets a ProductionLine flash the boards, then turns its summary into a table and an exit
 * status. Stops arrive on the thread of StopSignals and reach the line through stop_line, which
 * stop_mutex guards and which is set only around run(). Locals are destroyed in reverse order, so
 * the line goes before the output and the report it points to.
 */
#include "every_board_command.h"

#include "args.h"
#include "production_line.h"
#include "stop_signals.h"
#include "summary_table.h"

#include <optional>

namespace cli {

using namespace production;

int run_every_board(const Request& request, const engine::OutputStreams& streams, const BoardPorts& ports)
{
    // First, before any thread: the signals are collected from here on.
    std::function<void()> stop_line;
    std::mutex stop_mutex;
    const StopSignals stop_signals([&] {
        const std::lock_guard lock(stop_mutex);
        if (stop_line)
            stop_line();
    });

    const engine::WriteFlashArgs args =
        engine::parse_command_line(request.engine_arguments, streams.err, program_name(), every_board_option());
    BoardJob job;
    job.verbosity = request.verbosity;
    job.open_link = ports.open;
    std::unique_ptr<BoardReport> report;
    if (!request.production.report_path.isEmpty()) {
        // Opened before the images are loaded and any board is touched, so a path that cannot be
        // opened ends the run with 2 and no flash changed.
        report = std::make_unique<BoardReport>(request.production.report_path);
        if (!report->is_open()) {
            streams.err(QStringLiteral("Could not open the report file '%1': %2\n").arg(request.production.report_path, report->error()));
            return 2;
        }
    }
    job.write = engine::BoardWrite(args, engine::Console(streams, request.verbosity));

    LineOutput output(streams.out);
    ProductionSetup setup;
    setup.job = std::move(job);
    setup.watch = request.production.watch;
    setup.list_ports = ports.list;
    setup.selection = {request.production.only, request.production.skip, request.production.every_board,
        request.production.ports, !request.production.watch};
    setup.report = report.get();
    ProductionLine line(std::move(setup), output);
    // Whatever way run() ends, a signal after it must not reach the line.
    struct StopRoute {
        std::mutex& mutex;
        std::function<void()>& stop;
        StopRoute(std::mutex& mutex, std::function<void()>& stop, ProductionLine& line)
            : mutex(mutex)
            , stop(stop)
        {
            const std::lock_guard lock(mutex);
            stop = [&line] { line.request_stop(); };
        }
        ~StopRoute()
        {
            // Taking the mutex waits out a stop call already in progress; after that the watcher
            // finds stop_line empty and the line can be destroyed.
            const std::lock_guard lock(mutex);
            stop = nullptr;
        }
    };
    std::optional<ProductionSummary> summary;
    {
        const StopRoute route(stop_mutex, stop_line, line);
        summary = line.run();
    }
    // Without a board the line has already printed its own message, so no table follows.
    if (!summary->no_board)
        streams.out(QStringLiteral("\n") + summary_table(summary->boards));
    return exit_status(*summary);
}

} // namespace cli
