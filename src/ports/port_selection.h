#pragma once

#include "port_list.h"

#include <optional>

// Which ports the production line takes, as the user narrows it: `only` and
// `skip`, each entry a port name ("COM3", "/dev/ttyUSB0") or a USB
// VENDOR:PRODUCT id in hex ("10C4:EA60"). With `only`, the ports it names
// are taken, whatever their vendor; without, every board port. `skip` wins
// over both. Ports the user `named` one by one are taken besides, whatever
// the rules say: naming a port is the user's own choice, and the way to take
// an adapter whose vendor the rules do not know; `only` and `skip` narrow
// only what is discovered.
struct PortSelection {
    QStringList only;
    QStringList skip;
    bool discover = true; // take the ports the rules recognise
    QStringList named;
    // A named port the system does not list (a link under /dev/serial/by-id,
    // say) is taken too; else only once it is listed.
    bool take_unlisted_named = false;

    // The ports taken among `ports`, in preferred_port_order's order.
    QStringList ports_taken(const QList<SerialPortEntry>& ports) const;
};

// `ports` with each port once, in their first spelling; on Windows "com3"
// and "COM3" are one port.
QStringList distinct_port_names(const QStringList& ports);

// Whether `pattern` names `port`.
bool port_matches(const QString& pattern, const SerialPortEntry& port);

// Why `pattern` can be neither a port name nor a VID:PID; nothing when it can.
std::optional<QString> port_pattern_problem(const QString& pattern);
