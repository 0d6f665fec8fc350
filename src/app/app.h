#pragma once

#include "dialogs.h"
#include "esptool_worker.h"
#include "flash_event_queue.h"
#include "log_assembler.h"
#include "port_list.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The whole GUI side: the main window's widgets, the status line, the flash
// control, the serial-port tracking and the log. Lives as a child of the main window.
class App : public QObject {
    Q_OBJECT

public:
    static inline const QString VERSION = QStringLiteral("2.0.0");
    static constexpr int POLL_MS = 100;
    static constexpr int PORT_REFRESH_MS = 2000;

    App(QWidget* root, PortEnumerator enumerate_ports, Dialogs dialogs, EngineEntry engine);

    void browse();
    void start_flash();
    void refresh_ports();

signals:
    // The user confirmed closing while a worker still runs the engine.
    void closing_during_flash();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_ui();
    void _refresh_status(const std::optional<QString>& state = std::nullopt);
    void _on_close();
    void _auto_refresh();
    QStringList _flash_args() const;
    void _set_running(bool now_running, const std::optional<QString>& state = std::nullopt);
    void _poll();
    void _on_done(const FlashOutcome& payload);

    void _append_log(QStringView text, LogTag tag = LogTag::Out);
    void _log(QStringView line, LogTag tag = LogTag::Out);
    void _update_progress(std::optional<int> found_percent);
    void _show(const LogUpdate& update);

    QWidget* root;
    PortEnumerator _enumerate_ports;
    Dialogs _dialogs;
    EngineEntry _engine;

    std::shared_ptr<FlashEventQueue> q;
    bool running = false;
    int percent = 0;
    QString state_text;
    LogAssembler _log_buf;
    QString port_var;

    QLineEdit* path_entry = nullptr;
    QPushButton* browse_btn = nullptr;
    QPushButton* start_btn = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QLabel* status_bar = nullptr;

    friend struct AppProbe; // tests reach the state through one door
};
