/*
 * Starts the window program with the system's serial ports, native dialogs and the engine.
 */
#include "engine.h"
#include "program.h"

int main(int argc, char* argv[])
{
    return run_program(argc, argv, {system_serial_ports, Dialogs::native(), engine::run});
}
