#pragma once

#include "tool_options.h"

#include "engine.h"
#include "port_scan_cache.h"
#include "link/serial_link.h"

namespace cli {

// Where the production line finds and opens its boards.
struct BoardPorts {
    PortEnumerator list = cached_system_serial_ports();
    engine::LinkOpener open = engine::openSerialPort;
};

// --every-board: reads and checks the images once, flashes every board
// (watching for more with --watch) until done or stopped by Ctrl-C/SIGTERM,
// prints the table and returns the exit status. Bad usage throws the
// engine's ExitRequest, a bad image its FatalError.
int run_every_board(const Request& request, const engine::OutputStreams& streams, const BoardPorts& ports = {});

} // namespace cli
