#pragma once

// Simulated boards on a USB hub for the production line: the test plugs
// them in (a board pulled mid-flash is one whose line drops, a fault of the
// simulated chip), and the line's port list sees what is plugged.
#include "port_list.h"
#include "sim_chip.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class BoardHub {
public:
    static constexpr quint16 kEspressif = 0x303A;

    SimChip& plug(esp32c3sim::FaultPlan faults = {}, bool timing = false, const QByteArray& initial_flash = {})
    {
        auto chip = std::make_unique<SimChip>(faults, timing, initial_flash);
        SimChip& plugged = *chip;
        const std::lock_guard lock(_mutex);
        _chips.push_back(std::move(chip));
        _plugged.append({plugged.port(), kEspressif});
        return plugged;
    }

    // A port on the system that is no board: the line must leave it alone.
    void add_other_port(const QString& name)
    {
        const std::lock_guard lock(_mutex);
        _plugged.append({name, std::nullopt});
    }

    PortEnumerator enumerator()
    {
        return [this] {
            const std::lock_guard lock(_mutex);
            return _plugged;
        };
    }

private:
    std::mutex _mutex;
    std::vector<std::unique_ptr<SimChip>> _chips;
    QList<SerialPortEntry> _plugged;
};
