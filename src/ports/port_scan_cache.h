#pragma once

#include "port_list.h"

#include <chrono>
#include <functional>

// Waiting for boards asks for the port list every half second, and a full
// system scan costs tens of milliseconds of CPU. A cheap signature of the
// system's port list (the names it has) decides whether a new scan is due;
// a full one still runs every `max_age`, for a device that changed behind a
// name that stayed.
struct PortScanSource {
    PortEnumerator scan;
    // Empty when the system offers no cheap signature: then every call scans.
    std::function<QString()> signature;
    std::chrono::milliseconds max_age{10000};
};

// One enumerator for all of a program's pollers (the line's thread and the
// window's list); safe to call from any thread.
PortEnumerator cached_port_scan(PortScanSource source);

// The system's ports through the cache, with this system's signature.
PortEnumerator cached_system_serial_ports();
