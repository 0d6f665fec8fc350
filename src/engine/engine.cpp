#include "engine.h"

#include "args.h"
#include "console.h"
#include "serial_link.h"
#include "write_flash.h"

namespace engine {

void run(const QStringList& argv, const OutputStreams& streams, Verbosity verbosity)
{
    const WriteFlashArgs args = parse_command_line(argv, streams.err);
    const Console console(streams, verbosity);
    writeFlash(args, console, openSerialPort);
}

} // namespace engine
