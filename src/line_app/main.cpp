#include "line_program.h"

int main(int argc, char* argv[])
{
    return run_line_program(argc, argv,
        {system_serial_ports, engine::openSerialPort, Dialogs::native(), choose_record_file_natively, QString()});
}
