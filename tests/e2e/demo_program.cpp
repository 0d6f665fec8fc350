// The real window wired to one given serial port (the simulated chip's) in
// place of the system's list; everything else is the shipped program.
// Usage: vorka-flasher-demo PORT
#include "engine.h"
#include "program.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    return run_program(argc, argv,
        {[port] { return QList<SerialPortEntry>{{port, std::nullopt}}; }, Dialogs::native(), engine::run});
}
