/*
 * Puts an App on the window that run_window_program creates and forwards its closing signal as the
 * sign of unfinished work.
 */
#include "program.h"

#include "app.h"
#include "startup.h"

int run_program(int& argc, char* argv[], ProgramWiring wiring)
{
    return run_window_program(argc, argv, QStringLiteral(FLASHER_DESKTOP_ID),
        [&wiring](QWidget* root, std::function<void()> work_left_running) {
            // Moves the wiring out, so this maker serves for one window only.
            auto* app = new App(root, std::move(wiring.enumerate_ports), std::move(wiring.dialogs), std::move(wiring.engine));
            QObject::connect(app, &App::closing_during_flash, std::move(work_left_running));
        });
}
