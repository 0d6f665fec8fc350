#pragma once

#include <QString>

#include <functional>

class QWidget;

// The modal dialogs App uses, as replaceable calls so tests can answer them.
struct Dialogs {
    // Returns the chosen path, or an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& filters)> open_file;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;

    // The toolkit's own file chooser and message boxes.
    static Dialogs native();
};
