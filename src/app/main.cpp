#include "program.h"

#ifdef FLASHER_WITH_ENGINE
#include "engine.h"
#else
#include "errors.h"
#endif

namespace {

EngineEntry built_in_engine()
{
#ifdef FLASHER_WITH_ENGINE
    return engine::run;
#else
    // A build without the engine library still starts; every flash says why it fails.
    return [](const QStringList&, const engine::OutputStreams&, engine::Verbosity) {
        throw engine::FatalError(QStringLiteral("This build has no flashing engine."));
    };
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    return run_program(argc, argv, {system_serial_ports, Dialogs::native(), built_in_engine()});
}
