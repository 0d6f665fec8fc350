#pragma once

#include "port_list.h"

#include <optional>

// Which ports the production line takes, as the user narrows it: `only` and
// `skip`, each entry a port name ("COM3", "/dev/ttyUSB0") or a USB
// VENDOR:PRODUCT id in hex ("10C4:EA60"). With `only`, the ports it names
// are taken, whatever their vendor; without, every board port. `skip` wins.
struct PortSelection {
    QStringList only;
    QStringList skip;

    // The ports taken among `ports`, in preferred_port_order's order.
    QStringList ports_taken(const QList<SerialPortEntry>& ports) const;
};

// Whether `pattern` names `port`.
bool port_matches(const QString& pattern, const SerialPortEntry& port);

// Why `pattern` can be neither a port name nor a VID:PID; nothing when it can.
std::optional<QString> port_pattern_problem(const QString& pattern);
