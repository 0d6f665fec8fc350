#include "log_view_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPalette>
#include <QPlainTextEdit>

namespace {

constexpr int LOG_FONT_POINTS = 10;
const QString LOG_FONT_FAMILY = QStringLiteral("Consolas");

// Whether the font as drawn here gives narrow and wide characters one width.
// QFontInfo::fixedPitch() is not enough: fontconfig reports some monospaced
// faces (Noto Sans Mono) as proportional, and a missing family resolves to
// whatever the system substitutes.
bool draws_monospaced(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(u'M');
    for (const QChar c : QStringLiteral("il.0W_"))
        if (metrics.horizontalAdvance(c) != width)
            return false;
    return true;
}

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
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(LOG_FONT_POINTS);
    if (draws_monospaced(fixed))
        return fixed;
    // The system's fixed font is not drawn monospaced here (Windows without
    // Consolas, Wine): the first installed family that is.
    for (const QString& family : QFontDatabase::families()) {
        const QFont candidate(family, LOG_FONT_POINTS);
        if (QFontDatabase::isFixedPitch(family) && QFontInfo(candidate).family() == family && draws_monospaced(candidate))
            return candidate;
    }
    return fixed;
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
