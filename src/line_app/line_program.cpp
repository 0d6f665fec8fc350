#include "line_program.h"

#include "line_window.h"
#include "startup.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int run_line_program(int& argc, char* argv[], LineWiring wiring)
{
    if (const auto message = missing_display_message(QString::fromLocal8Bit(argv[0]))) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }

    bool boards_left_running = false;
    int status = 0;
    {
        QGuiApplication::setDesktopFileName(QStringLiteral(FLASHER_LINE_DESKTOP_ID));
        QApplication application(argc, argv);
        auto* root = new QWidget;
        request_vista_theme(application);
        if (wiring.record_path.isEmpty())
            wiring.record_path = default_record_path();
        auto* window = new LineWindow(root, std::move(wiring));
        QObject::connect(window, &LineWindow::closing_during_flash, [&boards_left_running] { boards_left_running = true; });
        QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
        root->show();
        status = application.exec();
        if (boards_left_running) {
            // The boards' threads may still be inside the engine; every record
            // already written is on the disk. End here, before the toolkit goes.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
