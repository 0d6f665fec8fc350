#pragma once

#include <QString>

#include <optional>

class QApplication;

// Asks for the native Windows look; where that style does not exist the
// default stays, silently. Returns whether the style was applied.
bool request_vista_theme(QApplication& app);

// On X11/Wayland systems without a display, the one line to print instead of
// letting the toolkit abort; nothing where a display (or another platform) is set.
std::optional<QString> missing_display_message(const QString& program);
