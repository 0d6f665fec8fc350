#include "line_program.h"

#include "line_window.h"
#include "startup.h"

int run_line_program(int& argc, char* argv[], LineWiring wiring)
{
    return run_window_program(argc, argv, QStringLiteral(FLASHER_LINE_DESKTOP_ID),
        [&wiring](QWidget* root, std::function<void()> work_left_running) {
            if (wiring.record_path.isEmpty())
                wiring.record_path = default_record_path();
            auto* window = new LineWindow(root, std::move(wiring));
            QObject::connect(window, &LineWindow::closing_during_flash, std::move(work_left_running));
        });
}
