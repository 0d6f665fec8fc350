#include "app.h"

#include <QTimer>

void App::refresh_ports()
{
    const QStringList ports = preferred_port_order(_enumerate_ports());
    if (ports.contains(port_var))
        return;
    port_var = ports.isEmpty() ? QString() : ports.first();
}

void App::_auto_refresh()
{
    // The port of a running flash never changes under it.
    if (!running) {
        const QString before = port_var;
        refresh_ports();
        if (port_var != before)
            _refresh_status();
    }
    QTimer::singleShot(PORT_REFRESH_MS, this, &App::_auto_refresh);
}
