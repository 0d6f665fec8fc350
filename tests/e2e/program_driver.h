#pragma once

// Finds the real program's window and widgets from inside its own process,
// for drivers that act as its user (registered with Q_COREAPP_STARTUP_FUNCTION).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

namespace program_driver {

// True in the process's QApplication, false in a plain QCoreApplication runner.
inline bool in_window_process() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

inline QWidget* main_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->findChild<QLineEdit*>())
            return widget;
    return nullptr;
}

inline QLabel* status_line(QWidget& root)
{
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("串口: ")))
            return label;
    return nullptr;
}

inline QPushButton* start_button(QWidget& root)
{
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("开始烧录") || button->text() == QStringLiteral("正在烧录…"))
            return button;
    return nullptr;
}

// Types the path and presses the start button, as a user would.
inline void start_flash(QWidget& root, const QString& firmware)
{
    root.findChild<QLineEdit*>()->setText(firmware);
    start_button(root)->click();
}

// One line on standard output, at once, for the process that watches this one.
inline void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace program_driver
