#pragma once

#include "board_result.h"
#include "log_tag.h"

#include <QList>
#include <QString>

#include <optional>

// What one board's tile shows, kept apart from the widgets.
enum class BoardState { Waiting, Connecting, Writing, Verifying, Done, Failed, Unplugged };

struct EngineChunk {
    QString text;
    LogTag tag = LogTag::Out;
};

struct BoardView {
    QString port;
    BoardState state = BoardState::Waiting;
    int percent = 0;
    QString mac;
    QString error_line; // the engine's error, its first line
    std::optional<double> seconds; // once the run ended
    QList<EngineChunk> output; // the run's engine text, for its log
    BoardState before_run = BoardState::Waiting;
    // Why the last run wrote nothing (its chip is another port's board);
    // the tile keeps what it showed before.
    QString note;
};

// The state's words on the tile ("烧录中 42%").
QString state_text(const BoardView& board);

// Whether the board is being worked on: connecting, writing or verifying.
bool in_progress(BoardState state);

// How a run's end shows.
void apply_end(BoardView& board, const production::BoardResult& result);
