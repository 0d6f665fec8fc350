#include "startup.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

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
