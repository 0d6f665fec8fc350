#include "app.h"
#include "startup.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The program as the user started it, so the suggested command works as typed.
    if (const auto message = missing_display_message(QString::fromLocal8Bit(argv[0]))) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }

    QApplication application(argc, argv);
    auto* root = new QWidget;
    request_vista_theme(application);
    new App(root, system_serial_ports, Dialogs::native());
    QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
    root->show();
    return application.exec();
}
