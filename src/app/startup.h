#pragma once

#include <QString>

#include <functional>
#include <optional>

class QApplication;
class QWidget;

// Asks for the native Windows look; where that style does not exist the
// default stays, silently. Returns whether the style was applied.
bool request_vista_theme(QApplication& app);

// On X11/Wayland systems without a display, the one line to print instead of
// letting the toolkit abort; nothing where a display (or another platform) is set.
std::optional<QString> missing_display_message(const QString& program);

// Builds a window on `root`; calls `work_left_running` when the user closes it
// while work (a flash, the boards of a line) still runs.
using WindowMaker = std::function<void(QWidget* root, std::function<void()> work_left_running)>;

// A window program after its arguments: the one line without a display, else
// the window (named for desktops by `desktop_id`), the event loop and a
// prompt end, also while work still runs. Returns the exit status.
int run_window_program(int& argc, char* argv[], const QString& desktop_id, const WindowMaker& make_window);
