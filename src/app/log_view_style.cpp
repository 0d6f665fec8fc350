#include "log_view_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QPlainTextEdit>

namespace {

constexpr int LOG_FONT_POINTS = 10;
const QString LOG_FONT_FAMILY = QStringLiteral("Consolas");

} // namespace

QColor tag_colour(LogTag tag)
{
    switch (tag) {
    case LogTag::Err:
        return QColor(0xff, 0x6b, 0x6b);
    case LogTag::Ok:
        return QColor(0x7e, 0xe7, 0x87);
    case LogTag::Out:
        break;
    }
    return LOG_FOREGROUND;
}

QTextCharFormat tag_format(LogTag tag)
{
    QTextCharFormat format;
    format.setForeground(tag_colour(tag));
    return format;
}

QFont log_font()
{
    QFont font(LOG_FONT_FAMILY, LOG_FONT_POINTS);
    if (QFontInfo(font).family() == LOG_FONT_FAMILY)
        return font;
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fallback.setPointSize(LOG_FONT_POINTS);
    return fallback;
}

void style_log_view(QPlainTextEdit& view)
{
    view.setReadOnly(true);
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.setFont(log_font());

    QPalette palette = view.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, LOG_BACKGROUND);
        palette.setColor(group, QPalette::Text, LOG_FOREGROUND); // also the insertion cursor's colour
    }
    view.setPalette(palette);
}
