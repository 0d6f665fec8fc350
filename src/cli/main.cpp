// vorka-flash-cli: the flashing engine on the command line, for scripts and
// benchmarks, and with --every-board for a production bench. Same argument
// syntax as the window's engine; exit status 0 on success, 2 on bad usage or
// the engine's fatal error, 1 on anything else.

#include "base/errors.h"
#include "engine.h"
#include "every_board_command.h"
#include "tool_options.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <variant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

engine::TextSink sink_for(std::FILE* stream)
{
    return [stream](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
        std::fflush(stream); // progress lines must show as they happen
    };
}

int exit_status(const engine::ExitRequest& exit, const engine::TextSink& err)
{
    if (const int* status = std::get_if<int>(&exit.status))
        return *status;
    if (const QString* text = std::get_if<QString>(&exit.status)) {
        err(*text + u'\n');
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
    // QCoreApplication gives the arguments as Unicode on every platform.
    const QCoreApplication app(argc, argv);
    const cli::Request request = cli::parse_request(QCoreApplication::arguments().mid(1));

    const engine::OutputStreams streams{sink_for(stdout), sink_for(stderr)};
    if (request.action == cli::Action::ShowHelp) {
        streams.out(cli::help_text());
        return 0;
    }
    if (request.action == cli::Action::ShowVersion) {
        streams.out(cli::version_text());
        return 0;
    }
    if (request.action == cli::Action::BadUsage) {
        streams.err(engine::usage(cli::program_name()) + cli::program_name() + QStringLiteral(": error: ")
            + request.usage_problem + u'\n');
        return 2;
    }
    try {
        if (request.action == cli::Action::FlashEveryBoard)
            return cli::run_every_board(request, streams);
        engine::run_as(cli::program_name(), request.engine_arguments, streams, request.verbosity);
        return 0;
    } catch (const engine::ExitRequest& exit) {
        return exit_status(exit, streams.err);
    } catch (const engine::FatalError& error) {
        streams.err(QStringLiteral("\nA fatal error occurred: ") + error.message() + u'\n');
        return 2;
    } catch (const std::exception& error) {
        streams.err(QStringLiteral("\nAn unexpected error occurred: ") + QString::fromUtf8(error.what()) + u'\n');
        return 1;
    } catch (...) {
        streams.err(QStringLiteral("\nAn unexpected error occurred.\n"));
        return 1;
    }
}
