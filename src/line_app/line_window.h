#pragma once

#include "board_table.h"
#include "line_session.h"
#include "line_wiring.h"

#include <QElapsedTimer>
#include <QObject>

#include <map>

class BoardTile;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

// The production line's window: the firmware, the ports, a tile per board,
// the record file and the counts. Lives as a child of its top-level widget;
// the flashing is the line's, the window only shows it.
class LineWindow : public QObject {
    Q_OBJECT

public:
    static constexpr int PORT_REFRESH_MS = 2000;
    static constexpr int CLOCK_MS = 1000;

    LineWindow(QWidget* root, LineWiring wiring);

    void browse();
    void choose_record();
    void start_or_stop();
    void refresh_ports();
    void open_board_log(const QString& port);

    bool running() const { return _session && _session->running(); }

signals:
    // The user confirmed closing while boards were still being written.
    void closing_during_flash();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    void connect_session(LineSession* session);
    void on_close();
    void on_finished();
    void on_port_ticked(QListWidgetItem* item);
    void refresh_status();
    void tick_clock();
    void show_board(const QString& port);
    void layout_tiles();
    int columns_that_fit() const;
    void auto_refresh();
    PortSelection current_selection() const;
    PortEnumerator listed_ports() const;

    QWidget* _root;
    LineWiring _wiring;
    LineSession* _session = nullptr;
    BoardTable _boards;
    std::map<QString, BoardTile*> _tiles;
    QList<SerialPortEntry> _ports; // as last listed
    QStringList _ticked;   // unrecognised ports the user ticked
    QStringList _unticked; // recognised ports the user unticked
    QString _record_path;
    QString _record_problem;
    QElapsedTimer _elapsed;
    qint64 _last_elapsed_ms = 0;
    bool _stopping = false;

    QLineEdit* _path_entry = nullptr;
    QPushButton* _browse_btn = nullptr;
    QPushButton* _start_btn = nullptr;
    QListWidget* _port_list = nullptr;
    QWidget* _grid_area = nullptr;
    QWidget* _grid_viewport = nullptr;
    int _columns = 1;
    QGridLayout* _grid = nullptr;
    QLabel* _record_label = nullptr;
    QPushButton* _record_btn = nullptr;
    QLabel* _status_bar = nullptr;

};
