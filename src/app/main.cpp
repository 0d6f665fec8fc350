#include "app.h"
#include "startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    if (const auto message = missing_display_message(program)) {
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
