#pragma once

#include "board_result.h"

#include <vector>

namespace cli {

// The table printed at the end: port, MAC, result, time and bytes written
// per board, then the counts. Lines end with a line end.
QString summary_table(const std::vector<production::BoardResult>& results);

} // namespace cli
