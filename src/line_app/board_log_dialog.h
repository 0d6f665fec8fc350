#pragma once

#include "board_view.h"

class QWidget;

// The board's whole engine output in the dark log view, colour-tagged like
// the main window's log; a window of its own beside the line's.
void show_board_log(QWidget* parent, const BoardView& board);
