/*
 * Splits the command line between this tool and the engine, and builds the help and version texts.
 * parse_request takes the tool's own options off the front, decides between a plain run and the
 * production line, checks that the options fit that choice and leaves the remaining arguments for
 * the engine. TOOL_OPTIONS drives both the parsing and the option list in --help, and error
 * messages take most option names from it, so a change there shows in all of them.
 */
#include "tool_options.h"

#include "port_selection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace cli {

namespace {

const QString PROGRAM = QStringLiteral("vorka-flash-cli");

// The example's port and line continuation as this system's shell takes them.
#ifdef Q_OS_WIN
const QString EXAMPLE_PORT = QStringLiteral("COM3");
const QString EXAMPLE_SECOND_PORT = QStringLiteral("COM4");
const QString EXAMPLE_CONTINUATION = QStringLiteral("^");
#else
const QString EXAMPLE_PORT = QStringLiteral("/dev/ttyACM0");
const QString EXAMPLE_SECOND_PORT = QStringLiteral("/dev/ttyUSB0");
const QString EXAMPLE_CONTINUATION = QStringLiteral("\\");
#endif

// What parse_request does when it meets an option. Apart from Engine, each value belongs to one
// entry of TOOL_OPTIONS, which lets long_name_of turn it back into a name for messages.
enum class Effect {
    Verbose,
    Help,
    Version,
    EveryBoard,
    Watch,
    Report,
    Only,
    Skip,
    Engine, // the engine parses it; listed here so that --help names it
};

// Plain character pointers keep the table constexpr, which QString members would not allow.
// value_name does two jobs: it is printed in --help, and its presence makes parse_request expect a
// value.
struct ToolOption {
    const char* short_name; // nullptr when there is none
    const char* long_name;
    const char* value_name; // nullptr for an option without a value
    Effect effect;
    const char* description;
};

// Every option this tool adds to the engine's command line, in the order
// --help lists them. An option the engine parses gets an Effect::Engine line.
constexpr std::array TOOL_OPTIONS = {
    ToolOption{"-v", "--verbose", nullptr, Effect::Verbose,
        "also show the serial protocol's detail, to diagnose a board"},
    ToolOption{nullptr, "--every-board", nullptr, Effect::EveryBoard,
        "flash every ESP32-C3 board plugged in, all at once, and each -p PORT besides"},
    ToolOption{"-p", "--port", "PORT", Effect::Engine,
        "(repeatable) a board's port; several, or with --every-board: all at once, any vendor"},
    ToolOption{nullptr, "--watch", nullptr, Effect::Watch,
        "(with --every-board or several -p) also flash each board plugged in later, until Ctrl-C"},
    ToolOption{nullptr, "--report", "FILE", Effect::Report,
        "(with --every-board or several -p) add a JSON line per board to FILE as it ends"},
    ToolOption{nullptr, "--only", "PORT|VID:PID", Effect::Only,
        "(with --every-board, repeatable) take only these ports, e.g. COM5 or 10C4:EA60"},
    ToolOption{nullptr, "--skip", "PORT|VID:PID", Effect::Skip,
        "(with --every-board, repeatable) leave these ports alone, e.g. a fixture's controller"},
    ToolOption{nullptr, "--no-stub", nullptr, Effect::Engine, "write through the chip's ROM loader, not our RAM flasher"},
    ToolOption{"-h", "--help", nullptr, Effect::Help, "show this help and exit"},
    ToolOption{nullptr, "--version", nullptr, Effect::Version, "show the program's version and exit"},
    ToolOption{nullptr, "--no-skip", nullptr, Effect::Engine,
        "(after write-flash) write every region, also those the flash already holds"},
};

// Returns the first entry with this effect, so it suits the effects that have a single entry;
// several options share Engine, and asking for that would give just the first of them.
QString long_name_of(Effect effect)
{
    for (const ToolOption& option : TOOL_OPTIONS)
        if (option.effect == effect)
            return QLatin1String(option.long_name);
    return {};
}

// The option `argument` names; an inline "=value" of an option that takes
// a value goes to `inline_value`.
const ToolOption* tool_option(const QString& argument, std::optional<QString>& inline_value)
{
    for (const ToolOption& option : TOOL_OPTIONS) {
        // Skipping these makes parse_request stop at an option such as -p and leave it, with all
        // that follows, in the engine's part.
        if (option.effect == Effect::Engine)
            continue;
        const QString long_name = QLatin1String(option.long_name);
        if ((option.short_name && argument == QLatin1String(option.short_name)) || argument == long_name)
            return &option;
        // The "=" is part of the match, so "--reports" is not taken for --report, and an option
        // without a value does not match "--watch=1". For "--report=a=b" the value starts at
        // position 9 and is "a=b". "--report=" sets inline_value to an empty string, which still
        // counts as given.
        if (option.value_name && argument.startsWith(long_name + u'=')) {
            inline_value = argument.mid(long_name.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

// Gives the left column of --help, for example "-p, --port PORT", or just "--watch" for an option
// with neither a short name nor a value.
QString option_names(const ToolOption& option)
{
    QString names = QLatin1String(option.long_name);
    if (option.short_name)
        names.prepend(QLatin1String(option.short_name) + QStringLiteral(", "));
    if (option.value_name)
        names += u' ' + QLatin1String(option.value_name);
    return names;
}

// The production options only mean something on the production line:
// --only and --skip narrow the discovered boards, so only with --every-board.
void check_production_options(Request& request, bool watch_given, bool report_given)
{
    QString problem;
    const ProductionOptions& production = request.production;
    const bool narrowed = !production.only.isEmpty() || !production.skip.isEmpty();
    // parse_request has already changed the action for a production line, so Flash here means a
    // single-board run. When both options were given, the message names --watch.
    if (request.action == Action::Flash && (watch_given || report_given)) {
        problem = QStringLiteral("argument %1: only with %2 or several -p")
                      .arg(long_name_of(watch_given ? Effect::Watch : Effect::Report), every_board_option());
    } else if ((request.action == Action::Flash || (request.action == Action::FlashEveryBoard && !production.every_board))
        && narrowed) {
        // At least one of the two lists is filled here, so an empty --only list means that --skip
        // was given.
        const Effect given = production.only.isEmpty() ? Effect::Skip : Effect::Only;
        problem = QStringLiteral("argument %1: only with %2").arg(long_name_of(given), every_board_option());
    } else if (request.action == Action::FlashEveryBoard && report_given && production.report_path.isEmpty()) {
        // run_every_board reads an empty path as no report wanted, so "--report=" has to be
        // refused here or the records would silently not be written.
        problem = QStringLiteral("argument %1: the file name is empty").arg(long_name_of(Effect::Report));
    }
    for (const auto& [effect, patterns] : {std::pair{Effect::Only, &production.only}, std::pair{Effect::Skip, &production.skip}}) {
        for (const QString& pattern : *patterns) {
            // The first problem found is the one reported: a misplaced option comes before a bad
            // pattern, and --only patterns come before --skip patterns.
            if (const auto bad = port_pattern_problem(pattern); bad && problem.isEmpty())
                problem = QStringLiteral("argument %1: %2").arg(long_name_of(effect), *bad);
        }
    }
    if (!problem.isEmpty()) {
        request.action = Action::BadUsage;
        request.usage_problem = problem;
    }
}

bool is_port_option(const QString& name)
{
    return name == u"-p" || name == u"--port";
}

// The engine's global options that take their value in the next argument.
bool takes_next_argument(const QString& token)
{
    // take_port_options has to step over these values. In "-b 1500000 -p COM3" the number does not
    // start with a dash, so without this list it would look like the engine's command and the -p
    // after it would be missed. The form "--baud=1500000" is a single argument and does not belong
    // here.
    static const QStringList names = {QStringLiteral("-c"), QStringLiteral("--chip"), QStringLiteral("-b"),
        QStringLiteral("--baud"), QStringLiteral("--before"), QStringLiteral("-a"), QStringLiteral("--after")};
    return names.contains(token);
}

// Takes every -p/--port (and its value) out of the engine's global options,
// which come before its command; a -p missing its value stays for the
// engine to refuse.
QStringList take_port_options(QStringList& arguments)
{
    QStringList ports;
    qsizetype next = 0;
    // The first argument without a dash that is not an option's value is the command, and nothing
    // from there on is touched. From "-b 921600 -p A --port=B write-flash 0x0 app.bin" this
    // returns A and B and leaves "-b 921600 write-flash 0x0 app.bin".
    while (next < arguments.size() && arguments[next].startsWith(u'-')) {
        const QString& token = arguments[next];
        if (is_port_option(token) && next + 1 < arguments.size()) {
            ports.append(arguments[next + 1]);
            // `next` stays where it is, because the removal has moved the following argument into
            // this place.
            arguments.remove(next, 2);
        } else if (token.startsWith(QStringLiteral("--port="))) {
            ports.append(token.mid(7));
            arguments.remove(next);
        } else {
            // The step of 2 can pass the end when the last option lacks its value; the loop's
            // bound check then ends the walk, and the argument stays in the list.
            next += takes_next_argument(token) ? 2 : 1;
        }
    }
    return ports;
}

QString option_list()
{
    // A first pass finds the longest name column, so that the descriptions line up two spaces
    // after it.
    qsizetype width = 0;
    for (const ToolOption& option : TOOL_OPTIONS)
        width = std::max(width, option_names(option).size());
    QString list;
    for (const ToolOption& option : TOOL_OPTIONS)
        list += QStringLiteral("  ") + option_names(option).leftJustified(width + 2) + QLatin1String(option.description)
            + u'\n';
    return list;
}

} // namespace

QString program_name()
{
    return PROGRAM;
}

// Read from the table, so the messages here and the name run_every_board passes to the engine's
// parser follow a rename of the option.
QString every_board_option()
{
    return long_name_of(Effect::EveryBoard);
}

// Works from the front and stops at the first argument that is not one of the tool's own, so a
// tool option placed after an engine option is left to the engine. Problems are not thrown: they
// come back as Action::BadUsage with usage_problem set, and on the early returns engine_arguments
// is not filled.
Request parse_request(QStringList arguments)
{
    Request request;
    bool every_board = false;
    bool watch_given = false;
    bool report_given = false;
    while (!arguments.isEmpty()) {
        std::optional<QString> value;
        const ToolOption* option = tool_option(arguments.first(), value);
        if (!option)
            break;
        arguments.removeFirst();
        // Tests whether a value is present, not whether it is empty: after "--report=" the next
        // argument must not be taken as the file name. Past this block, an option with a
        // value_name has its value, which is what lets the switch dereference it.
        if (option->value_name && !value) {
            if (arguments.isEmpty()) {
                request.action = Action::BadUsage;
                request.usage_problem = QStringLiteral("argument %1: expected one argument").arg(QLatin1String(option->long_name));
                return request;
            }
            value = arguments.takeFirst();
        }
        switch (option->effect) {
        case Effect::Verbose: request.verbosity = engine::Verbosity::Verbose; break;
        case Effect::Help: request.action = Action::ShowHelp; break;
        case Effect::Version:
            // Help wins over the version in either order: --version does not replace it, and a
            // later --help overwrites ShowVersion.
            if (request.action != Action::ShowHelp)
                request.action = Action::ShowVersion;
            break;
        case Effect::EveryBoard: every_board = true; break;
        case Effect::Watch:
            watch_given = true;
            request.production.watch = true;
            break;
        case Effect::Report:
            report_given = true;
            request.production.report_path = *value;
            break;
        case Effect::Only: request.production.only.append(*value); break;
        case Effect::Skip: request.production.skip.append(*value); break;
        // tool_option does not return Engine entries; the case is there so that the switch covers
        // every Effect.
        case Effect::Engine: break;
        }
    }
    // One -p alone is the plain single-board run: the engine takes it as is.
    QStringList without_ports = arguments;
    const QStringList ports = take_port_options(without_ports);
    const QStringList distinct_ports = distinct_port_names(ports);
    // Distinct names are counted, so one port named twice does not start a production line by
    // itself.
    const bool production_line = every_board || distinct_ports.size() > 1;
    // A request for help or the version keeps its action even with --every-board or several -p
    // beside it.
    if (production_line && request.action == Action::Flash) {
        request.action = Action::FlashEveryBoard;
        request.production.every_board = every_board;
        request.production.ports = distinct_ports;
        arguments = without_ports;
        // Looks at the names as typed, and one made only of spaces counts as empty too. This
        // covers the production line alone; a single empty -p goes on to the engine.
        if (std::any_of(ports.begin(), ports.end(), [](const QString& port) { return port.trimmed().isEmpty(); })) {
            request.action = Action::BadUsage;
            request.usage_problem = QStringLiteral("argument --port/-p: the port name is empty");
            return request;
        }
    }
    // Has to come after the choice above, because the check reads the action and
    // production.every_board.
    check_production_options(request, watch_given, report_given);
    request.engine_arguments = arguments;
    return request;
}

QString help_text()
{
    // Each arg() call belongs to the literal just before it, so the text from option_list() is not
    // searched for placeholders. In the last literal %2 and %4 are the example ports and %3 the
    // line continuation; the four values go in with one call, so a percent sign in one of them
    // could not be taken for a placeholder.
    return engine::usage(PROGRAM + QStringLiteral(" [-v]"))
        + QStringLiteral("       %1 [-v] --every-board [--watch] [--report FILE] [options] write-flash ...\n"
                         "       %1 --help | --version\n"
                         "\n"
                         "%1 writes firmware images into the flash of an ESP32-C3 over a\n"
                         "serial port with the flashing engine of the VORKA window, for scripts and\n"
                         "benchmarks. Its arguments follow esptool's write-flash command line; the\n"
                         "image is compressed on the way and its MD5 checked in the chip afterwards.\n"
                         "\n"
                         "With --every-board it flashes every board plugged in (the chip's own\n"
                         "USB port and the usual USB-to-UART bridges) at once, one line per board and\n"
                         "stage, and ends with a table of the boards. -p PORT given several times\n"
                         "flashes those ports the same way, and with --every-board adds them to the\n"
                         "boards found: a port named so is flashed whatever its USB vendor, and\n"
                         "--only and --skip, which narrow the boards found, leave it alone. A port\n"
                         "named twice is one board; a single -p is the plain one-board run.\n"
                         "\n"
                         "Options this tool adds to esptool's, and esptool's -p, which it takes\n"
                         "several times; -v, -h, --version, --every-board, --watch and --report go\n"
                         "first:\n")
              .arg(PROGRAM)
        + option_list()
        + QStringLiteral("\n"
                         "Exit status: 0 when every image is written and verified (on every board),\n"
                         "2 on bad usage or a fatal error (with --every-board or several -p: no\n"
                         "board without --watch, or an image that cannot be written), 1 on any other\n"
                         "failure (with several boards: a board failed or was abandoned).\n"
                         "\n"
                         "Example:\n"
                         "  %1 --chip esp32c3 -p %2 -b 1500000 write-flash %3\n"
                         "      --flash-mode dio --flash-freq 80m --flash-size 4MB 0x20000 app.bin\n"
                         "  %1 --every-board --watch --report boards.jsonl -b 1500000 write-flash %3\n"
                         "      0x20000 app.bin\n"
                         "  %1 -p %2 -p %4 -b 1500000 write-flash 0x20000 app.bin\n")
              .arg(PROGRAM, EXAMPLE_PORT, EXAMPLE_CONTINUATION, EXAMPLE_SECOND_PORT);
}

QString version_text()
{
    // FLASHER_VERSION must expand to a string literal, since QStringLiteral does not accept
    // anything else.
    return PROGRAM + u' ' + QStringLiteral(FLASHER_VERSION) + u'\n';
}

} // namespace cli
