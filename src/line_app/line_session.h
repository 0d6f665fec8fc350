#pragma once

#include "board_observer.h"
#include "board_report.h"
#include "port_selection.h"
#include "production_line.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

// One run of the production line for the window: the line works on a thread
// of its own and its news arrives as signals on the window's thread.
Q_DECLARE_METATYPE(production::BoardResult)

class LineSession : public QObject, private production::BoardObserver {
    Q_OBJECT

public:
    struct Setup {
        QString firmware_path;
        PortSelection selection; // the recognised ports, with what was ticked or unticked by hand
        QString record_path;
        PortEnumerator list_ports;
        engine::LinkOpener open_link;
    };

    explicit LineSession(QObject* parent = nullptr);
    ~LineSession() override; // abandons what still runs and waits for it

    // Reads and checks the image once, then starts taking boards. The
    // engine's reason when the image cannot be used; nothing once started.
    std::optional<QString> start(const Setup& setup);
    bool running() const { return _thread.joinable(); }
    // Takes no new boards; the running ones finish, then finished() comes.
    void stop();
    // The ports taken from the line's next look on.
    void change_selection(const PortSelection& selection);
    // Why the record file could not be opened; empty when it was.
    QString record_error() const { return _record_error; }

    // The ports the line takes among `ports`.
    static PortSelection selection(const QStringList& named_ports);

signals:
    void board_found_here(const QString& port);
    void board_connected_here(const QString& port, const QString& mac);
    void board_writing_here(const QString& port, int percent);
    void board_verifying_here(const QString& port);
    void board_ended_here(const QString& port, const production::BoardResult& result);
    void board_unplugged_here(const QString& port);
    void engine_text_here(const QString& port, const QString& text, bool error);
    void record_failed_here(const QString& port, const QString& reason);
    void finished();

private:
    void board_found(const QString& port) override;
    void board_connected(const QString& port, const QString& mac) override;
    void board_writing(const QString& port, int percent) override;
    void board_verifying(const QString& port) override;
    void board_ended(const QString& port, const production::BoardResult& result) override;
    void board_unplugged(const QString& port) override;
    void engine_text(const QString& port, const QString& text, bool error) override;
    void record_failed(const QString& port, const QString& reason) override;

    void line_done();

    std::unique_ptr<production::BoardReport> _report;
    QString _record_error;
    std::unique_ptr<production::LineOutput> _output;
    std::unique_ptr<production::ProductionLine> _line;
    std::thread _thread;
};
