#include "startup.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

bool request_vista_theme(QApplication& app)
{
    QStyle* style = QStyleFactory::create(QStringLiteral("windowsvista"));
    if (!style)
        return false;
    app.setStyle(style);
    return true;
}

std::optional<QString> missing_display_message(const QString& program)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool needs_display = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (needs_display && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return QStringLiteral("无法启动：没有图形显示（DISPLAY 未设置）。请在桌面环境中运行，或在虚拟显示中运行：xvfb-run -a %1")
            .arg(program);
    }
#else
    Q_UNUSED(program);
#endif
    return std::nullopt;
}

int run_window_program(int& argc, char* argv[], const QString& desktop_id, const WindowMaker& make_window)
{
    // The program as the user started it, so the suggested command works as typed.
    if (const auto message = missing_display_message(QString::fromLocal8Bit(argv[0]))) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }

    bool work_left_running = false;
    int status = 0;
    {
        // Desktops that match a window with its menu entry by this name (all
        // of them on Wayland) take the icon and the name shown from there.
        QGuiApplication::setDesktopFileName(desktop_id);
        QApplication application(argc, argv);
        auto* root = new QWidget;
        request_vista_theme(application);
        make_window(root, [&work_left_running] { work_left_running = true; });
        QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
        root->show();
        status = application.exec();
        if (work_left_running) {
            // Threads may still be inside the engine (records already written
            // are on the disk). End here, before the toolkit or any library
            // tears down what they may still be using. std::_Exit, as every
            // Windows C runtime has it (MinGW's msvcrt has no quick_exit).
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
