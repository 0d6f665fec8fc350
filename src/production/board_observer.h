#pragma once

#include "board_result.h"

#include <QString>

namespace production {

// What a front end showing each board's state learns from the line, besides
// its text. Called from the boards' and the line's threads, at times under
// the line's lock: an implementation hands the news to its own thread and
// never calls back into the line from here.
class BoardObserver {
public:
    virtual ~BoardObserver() = default;

    // A run begins on `port`: connecting.
    virtual void board_found(const QString& port) = 0;
    // `mac` is empty where the chip keeps it to itself.
    virtual void board_connected(const QString& port, const QString& mac) = 0;
    virtual void board_writing(const QString& port, int percent) = 0;
    // Every byte sent; the flash is being checked against the image.
    virtual void board_verifying(const QString& port) = 0;
    virtual void board_ended(const QString& port, const BoardResult& result) = 0;
    // The port of an ended run went away: its board was unplugged.
    virtual void board_unplugged(const QString& port) = 0;
    // The engine's own text for the board, as written; `error` for its
    // error stream.
    virtual void engine_text(const QString& port, const QString& text, bool error) = 0;
    // The board's record could not be added to the record file.
    virtual void record_failed(const QString& port, const QString& reason) = 0;
};

} // namespace production
