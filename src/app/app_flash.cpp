// The flash run's state machine: start checks, running state, queue poll, completion.
#include "app.h"

#include "flash_profile.h"
#include "window_texts.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <utility>

namespace {

using namespace window_text;

const QString NO_SERIAL_PORT = QStringLiteral("未检测到可用串口，请连接设备后重试。");
const QString ECHO_HEAD = QStringLiteral("> esptool ");

const QString STATE_RUNNING = QStringLiteral("正在烧录 …");
const QString STATE_SUCCEEDED = QStringLiteral("烧录完成 ✔");
const QString STATE_FAILED = QStringLiteral("烧录失败 ✘");
const QString BUTTON_RUNNING = QStringLiteral("正在烧录…");
// The same words _build_ui puts on the button, so it reads alike before and after a run.
const QString BUTTON_IDLE = QStringLiteral("开始烧录");
const QString SUCCESS_LINE = QStringLiteral("✔ 烧录完成");
const QString FAILURE_HEAD = QStringLiteral("✘ 烧录失败：");

// Checked in this order against the failure text, as plain case-sensitive
// substrings; every matching row adds its hint.
const std::array<std::pair<QString, QString>, 2> HINTS{{
    {QStringLiteral("Could not open"), QStringLiteral("提示：串口无法打开（被占用或不存在），请关闭占用程序后重试。")},
    {QStringLiteral("PermissionError"), QStringLiteral("提示：串口被占用（拒绝访问），请关闭占用该串口的程序后重试。")},
}};

} // namespace

void App::start_flash()
{
    // A second worker would share q and _log_buf with the first and mix their output.
    if (running)
        return;
    const QString path = path_entry->text().trimmed();
    if (path.isEmpty()) {
        _dialogs.warn(root, WARNING_TITLE, NO_PATH);
        return;
    }
    // isFile() is false for a missing path and for a directory, so both end in the same warning.
    if (!QFileInfo(path).isFile()) {
        _dialogs.warn(root, WARNING_TITLE, NO_SUCH_FILE + path);
        return;
    }
    if (port_var.trimmed().isEmpty()) {
        _dialogs.warn(root, WARNING_TITLE, NO_SERIAL_PORT);
        return;
    }

    // Built once, so the echoed command shows exactly the arguments the worker gets.
    const QStringList argv = _flash_args();
    _log(ECHO_HEAD + argv.join(u' '), LogTag::Ok);
    // Reset before _set_running, which redraws the status line; otherwise a new run would open
    // with the percent of the last one.
    percent = 0;
    _set_running(true, STATE_RUNNING);
    // The worker object is a temporary that ends with this statement; output and result come back
    // through q, which _poll empties.
    EsptoolWorker({argv}, q, _engine).start();
}

QStringList App::_flash_args() const
{
    return flash_argument_vector(FLASH_PROFILE, port_var, path_entry->text());
}

void App::_set_running(bool now_running, const std::optional<QString>& state)
{
    // Set before the rest, because the controls, the button text and the percent part of the
    // status line all follow this flag.
    running = now_running;
    path_entry->setEnabled(!running);
    browse_btn->setEnabled(!running);
    start_btn->setEnabled(!running);
    start_btn->setText(running ? BUTTON_RUNNING : BUTTON_IDLE);
    _refresh_status(state);
}

void App::_poll()
{
    // Empties the queue in one pass, so chunks that piled up since the last poll appear together
    // and in queue order.
    while (std::optional<FlashEvent> event = q->try_take()) {
        if (event->kind == u"out" || event->kind == u"err") {
            // get_if gives null when the payload holds another type, so an event whose kind and
            // payload disagree is skipped.
            if (const auto* chunk = std::get_if<QString>(&event->payload))
                _append_log(*chunk, event->kind == u"out" ? LogTag::Out : LogTag::Err);
        } else if (event->kind == u"done") {
            if (const auto* outcome = std::get_if<FlashOutcome>(&event->payload))
                _on_done(*outcome);
        }
        // Any other kind is dropped.
    }
    // Armed again even when no flash runs. With this App as the context, a pending shot is dropped
    // when the App is deleted.
    QTimer::singleShot(POLL_MS, this, &App::_poll);
}

void App::_on_done(const FlashOutcome& payload)
{
    // Ends the running state first, so the status line shows the result without a percent and the
    // controls work again.
    _set_running(false, payload.code == 0 ? STATE_SUCCEEDED : STATE_FAILED);
    // Output the engine left without a line end is its own line, never the
    // head of the result line nor of the next flash's first line.
    _show(_log_buf.flush_pending());
    if (payload.code == 0) {
        _log(SUCCESS_LINE, LogTag::Ok);
        return;
    }
    // A failure without a message becomes an empty text: the log shows the head alone and no hint
    // matches.
    const QString failure = payload.error_msg.value_or(QString());
    // The added line end completes the line; without it the text would wait in _log_buf.
    _append_log(FAILURE_HEAD + failure + u'\n', LogTag::Err);
    for (const auto& [key, hint] : HINTS) {
        if (failure.contains(key, Qt::CaseSensitive))
            _append_log(hint + u'\n', LogTag::Err);
    }
}
