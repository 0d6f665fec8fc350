// The real program with a user who starts a flash and, once progress shows,
// closes the window and answers "yes". Usage: PROGRAM FIRMWARE PORT [--scripted-engine]
// It prints what it did on standard output; ending on its own is the test.
#include "program.h"
#include "program_driver.h"
#include "slow_engine.h"

#include "engine.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace program_driver;

void close_once_progress_shows(QWidget* root)
{
    QLabel* status = status_line(*root);
    if (status && status->text().contains(QStringLiteral("进度: ")) && !status->text().endsWith(QStringLiteral(" 0%"))) {
        say(QStringLiteral("closing during flash: ") + status->text());
        root->close();
        return;
    }
    QTimer::singleShot(20, root, [root] { close_once_progress_shows(root); });
}

void start_flash_when_shown()
{
    QWidget* root = main_window();
    if (!root) {
        QTimer::singleShot(20, start_flash_when_shown);
        return;
    }
    start_flash(*root, QCoreApplication::arguments().at(1));
    close_once_progress_shows(root);
}

void drive_the_window() { QTimer::singleShot(0, start_flash_when_shown); }

Q_COREAPP_STARTUP_FUNCTION(drive_the_window)

Dialogs user_who_answers_yes()
{
    return Dialogs{
        [](QWidget*, const QString&, const QString&) { return QString(); },
        [](QWidget*, const QString& title, const QString& text) {
            say(QStringLiteral("unexpected warning: ") + title + u' ' + text);
            std::_Exit(3);
        },
        [](QWidget*, const QString&, const QString& text) {
            say(QStringLiteral("asked: ") + text);
            return true;
        },
    };
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FIRMWARE PORT [--scripted-engine]\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[2]);
    const bool scripted = argc > 3 && QByteArray(argv[3]) == "--scripted-engine";
    EngineEntry engine = scripted ? slow_scripted_engine(std::chrono::seconds(30)) : EngineEntry(engine::run);
    const int status = run_program(argc, argv, {[port] { return QList<SerialPortEntry>{{port, std::nullopt}}; },
                                                    user_who_answers_yes(), std::move(engine)});
    say(QStringLiteral("flash never closed the window")); // reached only when the window closed with no flash running
    return status == 0 ? 4 : status;
}
