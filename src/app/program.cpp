#include "program.h"

#include "app.h"
#include "startup.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int run_program(int& argc, char* argv[], ProgramWiring wiring)
{
    // The program as the user started it, so the suggested command works as typed.
    if (const auto message = missing_display_message(QString::fromLocal8Bit(argv[0]))) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }

    bool worker_left_running = false;
    int status = 0;
    {
        // Desktops that match a window with its menu entry by this name (all
        // of them on Wayland) take the icon and the name shown from there.
        QGuiApplication::setDesktopFileName(QStringLiteral(FLASHER_DESKTOP_ID));
        QApplication application(argc, argv);
        auto* root = new QWidget;
        request_vista_theme(application);
        auto* app = new App(root, std::move(wiring.enumerate_ports), std::move(wiring.dialogs), std::move(wiring.engine));
        QObject::connect(app, &App::closing_during_flash, [&worker_left_running] { worker_left_running = true; });
        QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
        root->show();
        status = application.exec();
        if (worker_left_running) {
            // The detached worker may still be inside the engine. End here, before
            // the toolkit or any library tears down what it may still be using.
            // std::_Exit, as every Windows C runtime has it (MinGW's msvcrt has no quick_exit).
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
