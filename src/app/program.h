#pragma once

#include "dialogs.h"
#include "esptool_worker.h"
#include "port_list.h"

// What the window is wired to: the real system in the shipped program,
// a simulated chip or scripted answers in demos and tests.
struct ProgramWiring {
    PortEnumerator enumerate_ports;
    Dialogs dialogs;
    EngineEntry engine;
};

// The whole program after its arguments: the window, the event loop and a
// prompt end, also while a flash still runs. Returns the exit status.
int run_program(int& argc, char* argv[], ProgramWiring wiring);
