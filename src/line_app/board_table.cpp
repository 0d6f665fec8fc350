#include "board_table.h"

#include <algorithm>

namespace {

const QString PASSED_LINE = QStringLiteral("✔ 烧录完成");
const QString FAILED_HEAD = QStringLiteral("✘ 烧录失败：");

} // namespace

const BoardView* BoardTable::find(const QString& port) const
{
    const auto found = std::find_if(_boards.begin(), _boards.end(), [&](const BoardView& board) { return board.port == port; });
    return found == _boards.end() ? nullptr : &*found;
}

BoardView& BoardTable::at(const QString& port)
{
    const auto found = std::find_if(_boards.begin(), _boards.end(), [&](const BoardView& board) { return board.port == port; });
    if (found != _boards.end())
        return *found;
    BoardView board;
    board.port = port;
    _boards.push_back(board);
    return _boards.back();
}

BoardCounts BoardTable::counts() const
{
    BoardCounts counts;
    for (const BoardView& board : _boards) {
        counts.done += board.state == BoardState::Done;
        counts.failed += board.state == BoardState::Failed;
        counts.in_progress += in_progress(board.state);
    }
    return counts;
}

bool BoardTable::show_ports(const QStringList& taken)
{
    const auto before = _boards.size();
    // A tile that never showed a run has nothing to keep once its port is gone.
    std::erase_if(_boards, [&](const BoardView& board) {
        return !taken.contains(board.port) && board.state == BoardState::Waiting && !board.seconds && board.output.isEmpty();
    });
    bool changed = _boards.size() != before;
    for (const QString& port : taken) {
        if (!find(port)) {
            at(port);
            changed = true;
        }
    }
    return changed;
}

void BoardTable::found(const QString& port)
{
    BoardView& board = at(port);
    board.before_run = board.state;
    board.state = BoardState::Connecting;
    board.percent = 0;
    board.mac.clear(); // the board there may be another
    board.error_line.clear();
    board.note.clear();
    board.seconds.reset();
    board.output.clear();
}

void BoardTable::connected(const QString& port, const QString& mac)
{
    BoardView& board = at(port);
    board.mac = mac;
}

void BoardTable::writing(const QString& port, int percent)
{
    BoardView& board = at(port);
    board.state = BoardState::Writing;
    board.percent = percent;
}

void BoardTable::verifying(const QString& port)
{
    BoardView& board = at(port);
    board.state = BoardState::Verifying;
    board.percent = 100;
}

void BoardTable::ended(const QString& port, const production::BoardResult& result)
{
    BoardView& board = at(port);
    apply_end(board, result);
    if (board.state == BoardState::Done)
        board.output.append({PASSED_LINE + u'\n', LogTag::Ok});
    else if (board.state == BoardState::Failed)
        board.output.append({FAILED_HEAD + result.error + u'\n', LogTag::Err});
}

void BoardTable::unplugged(const QString& port)
{
    BoardView& board = at(port);
    board.state = BoardState::Unplugged;
}

void BoardTable::engine_text(const QString& port, const QString& text, bool error)
{
    at(port).output.append({text, error ? LogTag::Err : LogTag::Out});
}
