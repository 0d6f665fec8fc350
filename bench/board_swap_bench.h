#pragma once

#include <QString>

// A board swapped on a fixture whose bridge stays: seconds from the new
// board's power-on banner to the line starting its flash, median of a few
// swaps; negative when a swap was not flashed.
double board_swap_start_seconds(const QString& image_path);
