// The port list: every serial port, the recognised ones ticked; a tick by
// hand names a port the rules do not know, an untick leaves a board port
// out, also while the line runs (a board being written there finishes).
#include "line_window.h"

#include <QListWidget>
#include <QTimer>

#include <algorithm>

void LineWindow::auto_refresh()
{
    refresh_ports();
    QTimer::singleShot(PORT_REFRESH_MS, this, &LineWindow::auto_refresh);
}

void LineWindow::refresh_ports()
{
    _ports = _wiring.enumerate_ports();
    const QSignalBlocker quiet(_port_list);
    _port_list->clear();
    for (const QString& name : preferred_port_order(_ports)) {
        const auto entry = std::find_if(_ports.begin(), _ports.end(), [&](const SerialPortEntry& port) { return port.name == name; });
        const bool recognised = is_board_port(*entry);
        auto* item = new QListWidgetItem(name, _port_list);
        item->setData(Qt::UserRole, recognised);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool ticked = recognised ? !_unticked.contains(name) : _ticked.contains(name);
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    // While the line runs its own news places the tiles.
    if (!running() && _boards.show_ports(current_selection().ports_taken(_ports)))
        layout_tiles();
}

void LineWindow::on_port_ticked(QListWidgetItem* item)
{
    const QString name = item->text();
    const bool recognised = item->data(Qt::UserRole).toBool();
    const bool ticked = item->checkState() == Qt::Checked;
    QStringList& exceptions = recognised ? _unticked : _ticked;
    exceptions.removeAll(name);
    if (ticked != recognised)
        exceptions.append(name);
    if (running())
        _session->change_selection(current_selection());
    else if (_boards.show_ports(current_selection().ports_taken(_ports)))
        layout_tiles();
}

PortSelection LineWindow::current_selection() const
{
    PortSelection selection;
    selection.named = _ticked;
    selection.skip = _unticked;
    return selection;
}

PortEnumerator LineWindow::listed_ports() const
{
    return _wiring.enumerate_ports;
}
