#pragma once

#include "board_output.h"
#include "board_result.h"
#include "board_write.h"

#include <atomic>
#include <vector>

namespace cli {

// What every board's run shares: the write made once, and how a port is
// opened.
struct BoardJob {
    engine::BoardWrite write;
    engine::LinkOpener open_link;
    engine::Verbosity verbosity = engine::Verbosity::Normal;
};

// One board's write-flash on the calling thread, told stage by stage on
// `output`. Never throws: whatever ends the run is in the result.
BoardResult flash_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned);

} // namespace cli
