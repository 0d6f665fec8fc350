#include "tool_options.h"

#include <algorithm>
#include <array>

namespace cli {

namespace {

const QString PROGRAM = QStringLiteral("vorka-flash-cli");

// The example's port and line continuation as this system's shell takes them.
#ifdef Q_OS_WIN
const QString EXAMPLE_PORT = QStringLiteral("COM3");
const QString EXAMPLE_CONTINUATION = QStringLiteral("^");
#else
const QString EXAMPLE_PORT = QStringLiteral("/dev/ttyACM0");
const QString EXAMPLE_CONTINUATION = QStringLiteral("\\");
#endif

enum class Effect {
    Verbose,
    Help,
    Version,
    Engine, // the engine parses it; listed here so that --help names it
};

struct ToolOption {
    const char* short_name; // nullptr when there is none
    const char* long_name;
    Effect effect;
    const char* description;
};

// Every option this tool adds to the engine's command line, in the order
// --help lists them. An option the engine parses gets an Effect::Engine line.
constexpr std::array TOOL_OPTIONS = {
    ToolOption{"-v", "--verbose", Effect::Verbose, "also show the serial protocol's detail, to diagnose a board"},
    ToolOption{nullptr, "--no-stub", Effect::Engine, "write through the chip's ROM loader, not our RAM flasher"},
    ToolOption{"-h", "--help", Effect::Help, "show this help and exit"},
    ToolOption{nullptr, "--version", Effect::Version, "show the program's version and exit"},
    ToolOption{nullptr, "--no-skip", Effect::Engine,
        "(after write-flash) write every region, also those the flash already holds"},
};

const ToolOption* tool_option(const QString& argument)
{
    for (const ToolOption& option : TOOL_OPTIONS) {
        if (option.effect == Effect::Engine)
            continue;
        if ((option.short_name && argument == QLatin1String(option.short_name))
            || argument == QLatin1String(option.long_name))
            return &option;
    }
    return nullptr;
}

QString option_names(const ToolOption& option)
{
    const QString long_name = QLatin1String(option.long_name);
    return option.short_name ? QLatin1String(option.short_name) + QStringLiteral(", ") + long_name : long_name;
}

QString option_list()
{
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

Request parse_request(QStringList arguments)
{
    Request request;
    while (!arguments.isEmpty()) {
        const ToolOption* option = tool_option(arguments.first());
        if (!option)
            break;
        arguments.removeFirst();
        if (option->effect == Effect::Verbose)
            request.verbosity = engine::Verbosity::Verbose;
        else if (option->effect == Effect::Help)
            request.action = Action::ShowHelp;
        else if (option->effect == Effect::Version && request.action != Action::ShowHelp)
            request.action = Action::ShowVersion;
    }
    request.engine_arguments = arguments;
    return request;
}

QString help_text()
{
    return engine::usage(PROGRAM + QStringLiteral(" [-v]"))
        + QStringLiteral("       %1 --help | --version\n"
                         "\n"
                         "%1 writes firmware images into the flash of an ESP32-C3 over a\n"
                         "serial port with the flashing engine of the VORKA window, for scripts and\n"
                         "benchmarks. Its arguments follow esptool's write-flash command line; the\n"
                         "image is compressed on the way and its MD5 checked in the chip afterwards.\n"
                         "\n"
                         "Options this tool adds to esptool's; -v, -h and --version go first:\n")
              .arg(PROGRAM)
        + option_list()
        + QStringLiteral("\n"
                         "Exit status: 0 when every image is written and verified, 2 on bad usage or\n"
                         "a fatal error, 1 on any other failure.\n"
                         "\n"
                         "Example:\n"
                         "  %1 --chip esp32c3 -p %2 -b 1500000 write-flash %3\n"
                         "      --flash-mode dio --flash-freq 80m --flash-size 4MB 0x20000 app.bin\n")
              .arg(PROGRAM, EXAMPLE_PORT, EXAMPLE_CONTINUATION);
}

QString version_text()
{
    return PROGRAM + u' ' + QStringLiteral(FLASHER_VERSION) + u'\n';
}

} // namespace cli
