/*
 * Starts the line program with system ports, serial links and native dialogs.
 */
#include "line_program.h"
#include "port_scan_cache.h"

int main(int argc, char* argv[])
{
    return run_line_program(argc, argv,
        {cached_system_serial_ports(), engine::openSerialPort, Dialogs::native(), choose_record_file_natively, QString()});
}
