#pragma once

#include "log_tag.h"

#include <QColor>
#include <QFont>
#include <QTextCharFormat>

class QPlainTextEdit;

inline constexpr QColor LOG_BACKGROUND{0x10, 0x14, 0x18};
inline constexpr QColor LOG_FOREGROUND{0xd8, 0xe0, 0xe8};

QColor tag_colour(LogTag tag);
QTextCharFormat tag_format(LogTag tag);

// "Consolas" 10 pt where installed, otherwise a monospaced font the system has
// at the same size: its fixed font where that draws monospaced, else the first
// installed family that does.
QFont log_font();

// Dark, read-only, unwrapped, no horizontal scroll bar.
void style_log_view(QPlainTextEdit& view);
