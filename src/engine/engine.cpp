#include "engine.h"

#include "args.h"
#include "base/console.h"
#include "link/serial_link.h"
#include "write/write_flash.h"

namespace engine {

namespace {

void run_parsed(const WriteFlashArgs& args, const OutputStreams& streams, Verbosity verbosity)
{
    const Console console(streams, verbosity);
    writeFlash(args, console, openSerialPort);
}

} // namespace

void run(const QStringList& argv, const OutputStreams& streams, Verbosity verbosity)
{
    run_parsed(parse_command_line(argv, streams.err), streams, verbosity);
}

void run_as(const QString& program, const QStringList& argv, const OutputStreams& streams, Verbosity verbosity)
{
    run_parsed(parse_command_line(argv, streams.err, program), streams, verbosity);
}

} // namespace engine
