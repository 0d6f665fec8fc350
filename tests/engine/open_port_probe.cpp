// Opens one port through the engine's serial link and prints the outcome:
// "opened", or the fatal text. The port tests run it as another user.

#include "base/errors.h"
#include "link/serial_link.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (app.arguments().size() != 2) {
        out << "usage: open_port_probe PORT\n";
        return 2;
    }
    try {
        engine::openSerialPort(app.arguments().at(1));
        out << "opened\n";
        return 0;
    } catch (const engine::FatalError& error) {
        out << error.message() << '\n';
        return 1;
    }
}
