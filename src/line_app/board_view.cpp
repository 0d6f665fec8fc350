#include "board_view.h"

QString state_text(const BoardView& board)
{
    switch (board.state) {
    case BoardState::Waiting:
        return QStringLiteral("等待");
    case BoardState::Connecting:
        return QStringLiteral("连接中");
    case BoardState::Writing:
        return QStringLiteral("烧录中 %1%").arg(board.percent);
    case BoardState::Verifying:
        return QStringLiteral("校验中");
    case BoardState::Done:
        return QStringLiteral("完成 ✔");
    case BoardState::Failed:
        return QStringLiteral("失败 ✘");
    case BoardState::Unplugged:
        return QStringLiteral("已拔出");
    }
    return {};
}

bool in_progress(BoardState state)
{
    return state == BoardState::Connecting || state == BoardState::Writing || state == BoardState::Verifying;
}

void apply_end(BoardView& board, const production::BoardResult& result)
{
    using production::BoardOutcome;
    board.seconds = result.seconds;
    if (!result.mac.isEmpty())
        board.mac = result.mac;
    if (result.outcome == BoardOutcome::Passed) {
        board.state = BoardState::Done;
        board.percent = 100;
        board.error_line.clear();
        return;
    }
    if (result.outcome == BoardOutcome::Skipped) {
        // A chip that passed here and stays, or another port's board: nothing
        // was written, the tile goes back to what it showed.
        board.note = result.error;
        board.state = board.before_run;
        return;
    }
    board.state = BoardState::Failed;
    board.error_line = result.error.section(u'\n', 0, 0, QString::SectionSkipEmpty);
}
