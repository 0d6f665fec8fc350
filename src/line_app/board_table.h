#pragma once

#include "board_view.h"

#include <QStringList>

#include <vector>

struct BoardCounts {
    int done = 0;
    int failed = 0;
    int in_progress = 0;
};

// Every board's view, one per port, in the order the ports were first seen.
// Fed the line's news on the window's thread.
class BoardTable {
public:
    const std::vector<BoardView>& boards() const { return _boards; }
    const BoardView* find(const QString& port) const;
    BoardCounts counts() const;

    // The ports the line takes now: a new one shows waiting, one that went
    // away while nothing ran on it goes. Returns whether the tiles changed.
    bool show_ports(const QStringList& taken);
    void clear() { _boards.clear(); }

    void found(const QString& port);
    void connected(const QString& port, const QString& mac);
    void writing(const QString& port, int percent);
    void verifying(const QString& port);
    void ended(const QString& port, const production::BoardResult& result);
    void unplugged(const QString& port);
    void engine_text(const QString& port, const QString& text, bool error);

private:
    BoardView& at(const QString& port);

    std::vector<BoardView> _boards;
};
