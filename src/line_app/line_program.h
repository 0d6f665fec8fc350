#pragma once

#include "line_wiring.h"

// The line window's whole program: the window, the event loop and a prompt
// end, also while boards are still being written. Returns the exit status.
int run_line_program(int& argc, char* argv[], LineWiring wiring);
