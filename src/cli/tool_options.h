#pragma once

#include "engine.h"

#include <QString>
#include <QStringList>

namespace cli {

enum class Action { Flash, FlashEveryBoard, ShowHelp, ShowVersion, BadUsage };

// The production line's options: every board present, or several named
// ports, instead of one port.
struct ProductionOptions {
    bool every_board = false; // take the boards the port rules recognise
    QStringList ports;        // -p given several times, or with --every-board: each once
    bool watch = false;      // keep taking boards as they are plugged in
    QString report_path;     // JSON Lines appended per board; none when empty
    QStringList only;        // --only: port names or USB VID:PIDs, the ports taken
    QStringList skip;        // --skip: the same, the ports left alone
};

// What one command line asks for: the tool's own options taken off the
// front, the engine's arguments left exactly as given.
struct Request {
    Action action = Action::Flash;
    engine::Verbosity verbosity = engine::Verbosity::Normal;
    ProductionOptions production;
    QString usage_problem; // why, for Action::BadUsage
    QStringList engine_arguments;
};

// The option that makes the tool choose the ports, as the engine's usage
// error names it.
QString every_board_option();

// The name usage and error texts show: this tool's, not the engine's.
QString program_name();

// Reads this tool's options from the front of the arguments (program name
// already removed) and stops at the first argument that is not one of them.
Request parse_request(QStringList arguments);

// The text --help prints: the synopsis under this tool's name, what the tool
// does and every option it adds to the engine's command line.
QString help_text();

// "vorka-flash-cli 2.0.0" and a line end.
QString version_text();

} // namespace cli
