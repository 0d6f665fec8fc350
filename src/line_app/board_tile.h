#pragma once

#include "board_view.h"

#include <QFrame>

class QLabel;
class QProgressBar;

// One board's tile, large enough to read across the bench; a click asks for
// the board's engine output. Every tile has one size, so the grid stays
// even.
class BoardTile : public QFrame {
    Q_OBJECT

public:
    explicit BoardTile(const QString& port, QWidget* parent = nullptr);
    static int tile_width();

    void show_view(const BoardView& board);

signals:
    void clicked(const QString& port);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QString _port;
    QLabel* _port_label;
    QLabel* _mac_label;
    QProgressBar* _progress;
    QLabel* _state_label;
    QLabel* _time_label;
    QLabel* _error_label;
};

// The colour a state is shown in.
QColor state_colour(BoardState state);
