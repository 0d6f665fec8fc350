/*
 * Lets a test build a main window around a scripted engine, scripted dialogs and a port list it
 * can change, then drive and inspect the App inside. AppFixture assembles these parts and deletes
 * the window at the end. AppProbe forwards to App's private members, handing out references so
 * that a test can set a state directly as well as read it.
 */
#pragma once

#include "../flash/scripted_engine.h"
#include "app.h"
#include "log_view_style.h"
#include "scripted_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QWidget>

#include <memory>

// The one door through which tests reach App's private state.
struct AppProbe {
    static bool& running(App& app) { return app.running; }
    static int& percent(App& app) { return app.percent; }
    static QString& port_var(App& app) { return app.port_var; }
    static const QString& state_text(App& app) { return app.state_text; }
    static QLineEdit& path_entry(App& app) { return *app.path_entry; }
    static QPushButton& browse_btn(App& app) { return *app.browse_btn; }
    static QPushButton& start_btn(App& app) { return *app.start_btn; }
    static QPlainTextEdit& log_text(App& app) { return *app.log_text; }
    static QLabel& status_bar(App& app) { return *app.status_bar; }
    static FlashEventQueue& queue(App& app) { return *app.q; }

    static void refresh_status(App& app, const std::optional<QString>& state = std::nullopt) { app._refresh_status(state); }
    static void auto_refresh(App& app) { app._auto_refresh(); }
    static void append_log(App& app, const QString& text, LogTag tag) { app._append_log(text, tag); }
    static void log(App& app, const QString& line, LogTag tag) { app._log(line, tag); }
    static QStringList flash_args(App& app) { return app._flash_args(); }
    static void set_running(App& app, bool running, const std::optional<QString>& state = std::nullopt)
    {
        app._set_running(running, state);
    }
    static void poll(App& app) { app._poll(); }
    static void on_done(App& app, const FlashOutcome& outcome) { app._on_done(outcome); }

    // Text and tag of each non-empty line in the log view.
    static QList<std::pair<QString, LogTag>> logged_lines(App& app)
    {
        QList<std::pair<QString, LogTag>> lines;
        // The tag is read from a block's first fragment, so a line drawn in two colours would
        // report the first. Empty blocks have no fragment to ask.
        for (QTextBlock block = app.log_text->document()->begin(); block.isValid(); block = block.next())
            if (!block.text().isEmpty())
                lines.append({block.text(), tag_of(block.begin().fragment().charFormat().foreground().color())});
        return lines;
    }

private:
    // Reverses tag_colour() by trying the tags in turn; a colour that matches none of them reads
    // as Out.
    static LogTag tag_of(const QColor& colour)
    {
        for (const LogTag tag : {LogTag::Out, LogTag::Err, LogTag::Ok})
            if (tag_colour(tag) == colour)
                return tag;
        return LogTag::Out;
    }
};

// A main window with its App, serial ports listed from a script and a
// scripted engine in place of the real one.
struct AppFixture {
    // Members are built in declaration order, so dialogs, ports and root exist before the App that
    // receives them. The dialog callbacks point into this fixture's own dialogs member, so the
    // fixture has to stay where it was built.
    explicit AppFixture(QList<SerialPortEntry> initial_ports = {}, EngineEntry engine = quiet_engine())
        : ports(std::make_shared<QList<SerialPortEntry>>(std::move(initial_ports)))
        , root(new QWidget)
        , app(new App(root, [list = ports] { return *list; }, dialogs.seam(), std::move(engine)))
    {
    }
    // root is null if a test has already closed and deleted the window; deleting null does
    // nothing.
    ~AppFixture() { delete root.data(); }

    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    // The App's port callback shares this list, so its next call returns the new ports.
    void set_ports(QList<SerialPortEntry> now) { *ports = std::move(now); }

    ScriptedDialogs dialogs;
    std::shared_ptr<QList<SerialPortEntry>> ports;
    QPointer<QWidget> root;
    App* app;
};

inline SerialPortEntry legacy_port(const QString& name) { return {name, std::nullopt}; }
inline SerialPortEntry usb_port(const QString& name, quint16 vendor) { return {name, vendor}; }
