#pragma once

// Finds the line window and its board tiles from inside its own process, by
// their object names, for drivers that act as its user.
#include "program_driver.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>

namespace line_probe {

inline QWidget* line_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->findChild<QListWidget*>(QStringLiteral("portList")))
            return widget;
    return nullptr;
}

inline QPushButton& start_button(QWidget& root) { return *root.findChild<QPushButton*>(QStringLiteral("startStopButton")); }

inline QList<QFrame*> tiles(QWidget& root) { return root.findChildren<QFrame*>(QStringLiteral("boardTile")); }

inline QString tile_text(const QFrame& tile, const QString& label)
{
    const QLabel* found = tile.findChild<QLabel*>(label);
    return found ? found->text() : QString();
}

// The colour the tile's state is written in, as its style sheet sets it.
inline QString state_colour_of(const QFrame& tile)
{
    const QLabel* state = tile.findChild<QLabel*>(QStringLiteral("tileState"));
    const auto match = QRegularExpression(QStringLiteral("color:\\s*(#[0-9a-fA-F]{6})")).match(state ? state->styleSheet() : QString());
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// Every tile shown has come to an end, passed or failed.
inline bool all_tiles_ended(QWidget& root)
{
    const QList<QFrame*> shown = tiles(root);
    return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](const QFrame* tile) {
        const QString state = tile_text(*tile, QStringLiteral("tileState"));
        return state.startsWith(QStringLiteral("完成")) || state.startsWith(QStringLiteral("失败"));
    });
}

// One line per tile: "tile PORT COLOUR STATE | MAC | ERROR".
inline void say_tiles(QWidget& root)
{
    for (const QFrame* tile : tiles(root))
        program_driver::say(QStringLiteral("tile %1 %2 %3 | %4 | %5")
                                .arg(tile_text(*tile, QStringLiteral("tilePort")), state_colour_of(*tile),
                                    tile_text(*tile, QStringLiteral("tileState")), tile_text(*tile, QStringLiteral("tileMac")),
                                    tile_text(*tile, QStringLiteral("tileError"))));
}

} // namespace line_probe
