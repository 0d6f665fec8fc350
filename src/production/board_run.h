#pragma once

#include "board_output.h"
#include "board_result.h"
#include "board_write.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace production {

// What every board's run shares: the write made once, and how a port is
// opened.
struct BoardJob {
    engine::BoardWrite write;
    engine::LinkOpener open_link;
    engine::Verbosity verbosity = engine::Verbosity::Normal;
};

// Why the chip with `mac` is not to be written on this port (it is being
// flashed on another, or passed there); nothing when it may be.
using BoardAdmission = std::function<std::optional<QString>(const QString& mac)>;

// One board's write-flash on the calling thread, told stage by stage on
// `output`. Never throws: whatever ends the run is in the result. A chip
// `admit` turns away once its MAC is read ends Skipped, nothing written.
BoardResult flash_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned,
    const BoardAdmission& admit = {});

} // namespace production
