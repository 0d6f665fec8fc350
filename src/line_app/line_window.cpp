/*
 * Drives the production window: it turns button clicks into a LineSession's start and stop, and
 * the session's signals into table entries and tiles. The constructor builds the widgets, then
 * fills the ports and the status line. During a run each board signal first changes _boards and
 * then redraws that port's tile, so the table holds the state and the tiles only mirror it.
 * _session is set only between a successful start and on_finished or on_close, and running() rests
 * on it. Two self-renewing single-shot timers poll the ports and move the clock.
 */
#include "line_window.h"

#include "board_log_dialog.h"
#include "board_tile.h"
#include "window_texts.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

using namespace window_text;

const QString TITLE = QStringLiteral("VORKA批量烧录工具 v") + QStringLiteral(FLASHER_VERSION);
const QString RECORD_TITLE = QStringLiteral("选择烧录记录文件");
const QString BAD_IMAGE = QStringLiteral("固件文件无法使用：");
const QString BUTTON_START = QStringLiteral("开始");
const QString BUTTON_STOP = QStringLiteral("停止");
const QString BUTTON_STOPPING = QStringLiteral("正在停止…");

constexpr int INITIAL_WIDTH = 1180;
constexpr int INITIAL_HEIGHT = 760;

// Hours appear only from 3600 seconds on: 65000 ms gives "01:05", while 3725000 ms gives 3725
// seconds, so minutes 62 % 60 = 2, seconds 5, and "1:02:05".
QString clock_text(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    const QString minutes_seconds =
        QStringLiteral("%1:%2").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return seconds >= 3600 ? QStringLiteral("%1:").arg(seconds / 3600) + minutes_seconds : minutes_seconds;
}

} // namespace

// The record path is read from _wiring, since the parameter has already been moved from; this
// works because _wiring is declared before _record_path and so is initialised first.
LineWindow::LineWindow(QWidget* root, LineWiring wiring)
    : QObject(root)
    , _root(root)
    , _wiring(std::move(wiring))
    , _record_path(_wiring.record_path)
{
    _root->setWindowTitle(TITLE);
    _root->resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    // Comes before the refreshes, which write into the port list, the grid and the status label it
    // creates.
    build_ui();
    _start_btn->setText(BUTTON_START);
    _record_label->setText(QDir::toNativeSeparators(_record_path));
    refresh_ports();
    refresh_status();
    _root->installEventFilter(this);
    QTimer::singleShot(PORT_REFRESH_MS, this, &LineWindow::auto_refresh);
}

bool LineWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _root && event->type() == QEvent::Close) {
        event->ignore(); // only on_close decides whether the window goes
        on_close();
        return true;
    }
    // A resize that leaves the column count unchanged needs no new layout. The event is not
    // consumed, so the viewport still handles it itself.
    if (watched == _grid_viewport && event->type() == QEvent::Resize && columns_that_fit() != _columns)
        layout_tiles();
    return QObject::eventFilter(watched, event);
}

void LineWindow::browse()
{
    const QString chosen = _wiring.dialogs.open_file(_root, BROWSE_TITLE, BROWSE_FILTERS);
    if (!chosen.isEmpty())
        _path_entry->setText(QDir::toNativeSeparators(chosen));
}

void LineWindow::choose_record()
{
    const QString chosen = _wiring.choose_record_file(_root, RECORD_TITLE, _record_path);
    if (chosen.isEmpty())
        return;
    // Kept with forward slashes inside the program; only the label shows the platform's
    // separators.
    _record_path = QDir::fromNativeSeparators(chosen);
    _record_label->setText(QDir::toNativeSeparators(_record_path));
}

void LineWindow::start_or_stop()
{
    if (running()) {
        _session->stop();
        _stopping = true;
        _start_btn->setText(BUTTON_STOPPING);
        // Stays disabled until on_finished, because the line still counts as running while its
        // last boards finish and another click would land in this branch again.
        _start_btn->setEnabled(false);
        return;
    }
    const QString path = _path_entry->text().trimmed();
    if (path.isEmpty()) {
        _wiring.dialogs.warn(_root, WARNING_TITLE, NO_PATH);
        return;
    }
    // Turns away folders and missing paths early; whether the content is usable is decided by the
    // session's start.
    if (!QFileInfo(path).isFile()) {
        _wiring.dialogs.warn(_root, WARNING_TITLE, NO_SUCH_FILE + path);
        return;
    }
    // Connected before it starts: its first news comes from its own thread.
    auto* session = new LineSession(this);
    connect_session(session);
    LineSession::Setup setup;
    setup.firmware_path = path;
    setup.selection = current_selection();
    setup.record_path = _record_path;
    setup.list_ports = listed_ports();
    setup.open_link = _wiring.open_link;
    // On failure the session goes at once and _session stays null, so the window remains idle with
    // its fields editable.
    if (const auto problem = session->start(setup)) {
        delete session;
        _wiring.dialogs.warn(_root, WARNING_TITLE, BAD_IMAGE + *problem);
        return;
    }
    // Signals from the line's thread are queued until control returns to the event loop, so
    // _session is set before on_finished uses it.
    _session = session;
    _record_problem = _session->record_error();
    _stopping = false;
    _elapsed.start();
    _last_elapsed_ms = 0;
    _start_btn->setText(BUTTON_STOP);
    // These inputs were handed over at the start, so a change now could not reach this run. The
    // port list stays enabled, as its ticks are passed on through change_selection.
    for (QWidget* widget : std::initializer_list<QWidget*>{_path_entry, _browse_btn, _record_btn})
        widget->setEnabled(false);
    refresh_status();
    QTimer::singleShot(CLOCK_MS, this, &LineWindow::tick_clock);
}

void LineWindow::connect_session(LineSession* session)
{
    // Builds a slot from a BoardTable method: it applies the change with whatever arguments follow
    // the port, then redraws that port. The order matters, since show_board reads the table.
    const auto then_show = [this](auto change) {
        return [this, change](const QString& port, auto... rest) {
            (_boards.*change)(port, rest...);
            show_board(port);
        };
    };
    connect(session, &LineSession::board_found_here, this, then_show(&BoardTable::found));
    connect(session, &LineSession::board_connected_here, this, then_show(&BoardTable::connected));
    connect(session, &LineSession::board_writing_here, this, then_show(&BoardTable::writing));
    connect(session, &LineSession::board_verifying_here, this, then_show(&BoardTable::verifying));
    connect(session, &LineSession::board_ended_here, this, then_show(&BoardTable::ended));
    connect(session, &LineSession::board_unplugged_here, this, then_show(&BoardTable::unplugged));
    // Text is only stored for the board; no tile or status is redrawn for it.
    connect(session, &LineSession::engine_text_here, this,
        [this](const QString& port, const QString& text, bool error) { _boards.engine_text(port, text, error); });
    connect(session, &LineSession::record_failed_here, this, [this](const QString& port, const QString& reason) {
        // A later failure replaces an earlier one, and the message outlives the run until the next
        // successful start resets it.
        _record_problem = QStringLiteral("%1: %2").arg(port, reason);
        refresh_status();
    });
    connect(session, &LineSession::finished, this, &LineWindow::on_finished);
}

void LineWindow::on_finished()
{
    // Frozen here because refresh_status shows this value once nothing runs.
    _last_elapsed_ms = _elapsed.elapsed();
    _session->deleteLater();
    // Cleared before the refreshes below, so that they see an idle window: refresh_ports may then
    // place tiles for the ports again and the status shows the frozen time.
    _session = nullptr;
    _stopping = false;
    _start_btn->setText(BUTTON_START);
    for (QWidget* widget : std::initializer_list<QWidget*>{_path_entry, _browse_btn, _record_btn, _start_btn})
        widget->setEnabled(true);
    refresh_ports();
    refresh_status();
}

void LineWindow::tick_clock()
{
    // Not re-arming the timer is what ends the ticking after a run.
    if (!running())
        return;
    refresh_status();
    QTimer::singleShot(CLOCK_MS, this, &LineWindow::tick_clock);
}

void LineWindow::refresh_status()
{
    const BoardCounts counts = _boards.counts();
    const qint64 elapsed = running() ? _elapsed.elapsed() : _last_elapsed_ms;
    QString line = QStringLiteral("完成: %1").arg(counts.done) + STATUS_GAP + QStringLiteral("失败: %1").arg(counts.failed)
        + STATUS_GAP + QStringLiteral("进行中: %1").arg(counts.in_progress) + STATUS_GAP
        + QStringLiteral("用时: ") + clock_text(elapsed);
    if (!_record_problem.isEmpty())
        line += STATUS_GAP + QStringLiteral("记录写入失败: ") + _record_problem;
    _status_bar->setText(line);
}

void LineWindow::show_board(const QString& port)
{
    const BoardView* board = _boards.find(port);
    if (!board)
        return;
    const auto tile = _tiles.find(port);
    // A port without a tile needs a place in the grid, and layout_tiles also fills the tile and
    // refreshes the status.
    if (tile == _tiles.end()) {
        layout_tiles();
        return;
    }
    tile->second->show_view(*board);
    refresh_status();
}

// One tile per board, in the order the ports were first seen.
void LineWindow::layout_tiles()
{
    // Out of the grid first: a widget added twice would hold two places.
    for (auto& [port, tile] : _tiles) {
        _grid->removeWidget(tile);
        // Only marked with null here and erased after the loop, since erasing inside it would
        // invalidate the iterator.
        if (!_boards.find(port)) {
            delete tile;
            tile = nullptr;
        }
    }
    std::erase_if(_tiles, [](const auto& entry) { return entry.second == nullptr; });
    _columns = columns_that_fit();
    int index = 0;
    for (const BoardView& board : _boards.boards()) {
        // Looking up a new port inserts a null entry, and the reference lets the new tile be
        // stored straight into the map.
        BoardTile*& tile = _tiles[board.port];
        if (!tile) {
            tile = new BoardTile(board.port, _grid_area);
            connect(tile, &BoardTile::clicked, this, &LineWindow::open_board_log);
        }
        // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
        _grid->addWidget(tile, index / _columns, index % _columns);
        tile->show_view(board);
        ++index;
    }
    refresh_status();
}

int LineWindow::columns_that_fit() const
{
    const QMargins margins = _grid->contentsMargins();
    // n tiles have only n - 1 gaps, so one extra gap is added to let each tile count with its own.
    // With tiles 200 wide, gaps of 10 and 830 free, 840 / 210 gives 4 columns.
    const int room = _grid_viewport->width() - margins.left() - margins.right() + _grid->horizontalSpacing();
    // At least one column even in a very narrow window, as layout_tiles divides by the result.
    return std::max(1, room / (BoardTile::tile_width() + _grid->horizontalSpacing()));
}

void LineWindow::open_board_log(const QString& port)
{
    if (const BoardView* board = _boards.find(port))
        show_board_log(_root, *board);
}

void LineWindow::on_close()
{
    // Asks only when a board is in progress; a line that is merely waiting for boards is ended
    // without a question. Answering no leaves everything as it was.
    if (_boards.counts().in_progress > 0) {
        if (!_wiring.dialogs.ask_yes_no(_root, CLOSE_TITLE, CLOSE_QUESTION))
            return;
        emit closing_during_flash();
    } else {
        delete _session; // waits for a line with no board running
        _session = nullptr;
    }
    // Without the filter, a further close event before the deferred deletion cannot bring on_close
    // up again.
    _root->removeEventFilter(this);
    _root->hide();
    _root->deleteLater(); // takes this window with it and ends the event loop
}
