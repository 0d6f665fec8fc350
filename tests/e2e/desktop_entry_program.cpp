// The real program's start: once its window shows, it prints the desktop
// entry name it gave the desktop and closes the window.
#include "engine.h"
#include "program.h"
#include "program_driver.h"

#include <QGuiApplication>
#include <QTimer>

namespace {

void report_when_shown()
{
    QWidget* root = program_driver::main_window();
    if (!root) {
        QTimer::singleShot(10, report_when_shown);
        return;
    }
    program_driver::say(QGuiApplication::desktopFileName());
    root->close();
}

void watch_the_window()
{
    if (program_driver::in_window_process())
        QTimer::singleShot(0, report_when_shown);
}

Q_COREAPP_STARTUP_FUNCTION(watch_the_window)

} // namespace

int main(int argc, char* argv[])
{
    return run_program(argc, argv, {[] { return QList<SerialPortEntry>{}; }, Dialogs::native(), engine::run});
}
