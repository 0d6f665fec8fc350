/*
 * Sets up the main window and feeds it text: the constructor builds the widgets, picks a port,
 * fills the status line and starts two timers. Log text passes through _append_log or _log into
 * _show, which writes the lines and hands a percent, if one was found, to _update_progress and so
 * to the status line. The window's close event is caught in eventFilter and decided in _on_close.
 */
#include "app.h"

#include "log_view_style.h"
#include "window_texts.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

namespace {

const QString TITLE_PREFIX = QStringLiteral("VORKA固件烧录工具 v");
const QString STATE_READY = QStringLiteral("就绪");
const QString NO_PORT = QStringLiteral("未检测到串口");
using namespace window_text;

constexpr int INITIAL_WIDTH = 760;
constexpr int INITIAL_HEIGHT = 520;
constexpr int MIN_WIDTH = 560;
constexpr int MIN_HEIGHT = 360;

} // namespace

App::App(QWidget* root_window, PortEnumerator enumerate_ports, Dialogs dialogs, EngineEntry engine)
    : QObject(root_window)
    , root(root_window)
    , _enumerate_ports(std::move(enumerate_ports))
    , _dialogs(std::move(dialogs))
    , _engine(std::move(engine))
{
    root->setWindowTitle(TITLE_PREFIX + VERSION);
    root->resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    root->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);

    q = std::make_shared<FlashEventQueue>();
    state_text = STATE_READY;

    // The order matters: _build_ui creates the status_bar that _refresh_status writes to, and
    // refresh_ports chooses the port it shows.
    _build_ui();
    refresh_ports();
    _refresh_status();
    root->installEventFilter(this);

    // Both are single shots that _poll and _auto_refresh arm again at their end, so a slow pass
    // cannot overlap the next one.
    QTimer::singleShot(POLL_MS, this, &App::_poll);
    QTimer::singleShot(PORT_REFRESH_MS, this, &App::_auto_refresh);
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == root && event->type() == QEvent::Close) {
        event->ignore(); // only _on_close decides whether the window goes
        _on_close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void App::browse()
{
    // Qt's file dialog answers with '/'; the entry shows the path as the
    // system writes it (C:\Users\... on Windows), as the user would type it.
    const QString chosen = _dialogs.open_file(root, BROWSE_TITLE, BROWSE_FILTERS);
    if (!chosen.isEmpty())
        path_entry->setText(QDir::toNativeSeparators(chosen));
}

void App::_refresh_status(const std::optional<QString>& state)
{
    // Without a new state the last one stays, so a changed port or percent redraws the line under
    // the same state text.
    if (state)
        state_text = *state;
    const QString port = port_var.trimmed();
    QString line = state_text + STATUS_GAP + QStringLiteral("串口: ") + (port.isEmpty() ? NO_PORT : port);
    if (running)
        line += STATUS_GAP + QStringLiteral("进度: ") + QString::number(percent) + u'%';
    status_bar->setText(line);
}

void App::_on_close()
{
    if (running) {
        if (!_dialogs.ask_yes_no(root, CLOSE_TITLE, CLOSE_QUESTION))
            return;
        // Must come before the deletion below: run_program's listener sets the flag that
        // run_window_program reads once the event loop has ended.
        emit closing_during_flash();
    }
    // Without the filter a later close event no longer leads back here to ask again.
    root->removeEventFilter(this);
    root->hide();
    root->deleteLater(); // takes this App with it and ends the event loop
}

void App::_append_log(QStringView text, LogTag tag)
{
    // The buffer holds text without a line end until more arrives or flush_pending is called; _log
    // goes around it with lines that are already whole.
    _show(_log_buf.append(text, tag));
}

void App::_log(QStringView line, LogTag tag)
{
    _show(LogAssembler::complete_line(line, tag));
}

void App::_show(const LogUpdate& update)
{
    for (const LogLine& line : update.lines) {
        QTextCursor cursor(log_text->document());
        cursor.movePosition(QTextCursor::End);
        // An empty document already has one block, which takes the first line; a new block there
        // would leave a blank line on top.
        if (!log_text->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(line.text, tag_format(line.tag));
    }
    if (!update.lines.isEmpty()) {
        // Like a terminal: the newest line in view, from its first column.
        log_text->horizontalScrollBar()->setValue(0);
        QScrollBar* vertical = log_text->verticalScrollBar();
        vertical->setValue(vertical->maximum());
    }
    _update_progress(update.percent);
}

void App::_update_progress(std::optional<int> found_percent)
{
    // Text without a percent keeps the last one on show.
    if (!found_percent)
        return;
    percent = *found_percent;
    _refresh_status();
}
