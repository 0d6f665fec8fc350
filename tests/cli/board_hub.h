#pragma once

// Simulated boards on a USB hub for the production line: the test plugs
// them in (a board pulled mid-flash is one whose line drops, a fault of the
// simulated chip), and the line's port list sees what is plugged.
#include "port_list.h"
#include "sim_chip.h"

#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BoardHub {
public:
    using Mac = std::array<std::uint8_t, 6>;

    static constexpr quint16 kEspressif = 0x303A;

    // Each board its own MAC, unless `same_chip_as` names one plugged before
    // (a board that shows up under a second port name).
    SimChip& plug(esp32c3sim::FaultPlan faults = {}, bool timing = false, const QByteArray& initial_flash = {},
        const SimChip* same_chip_as = nullptr)
    {
        const std::lock_guard lock(_mutex);
        const Mac mac = same_chip_as ? _macs.at(same_chip_as) : next_mac();
        auto chip = std::make_unique<SimChip>(faults, timing, initial_flash, mac);
        SimChip& plugged = *chip;
        _macs[&plugged] = mac;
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

    // A board behind an adapter whose USB vendor the port rules do not know.
    void set_vendor(const SimChip& chip, std::optional<quint16> vendor)
    {
        const std::lock_guard lock(_mutex);
        for (SerialPortEntry& entry : _plugged)
            if (entry.name == chip.port())
                entry.usb_vendor_id = vendor;
    }

    // A board whose port blips off the system's list, and back.
    void set_listed(const SimChip& chip, bool listed)
    {
        const std::lock_guard lock(_mutex);
        const QString port = chip.port();
        if (listed)
            _hidden.removeAll(port);
        else
            _hidden.append(port);
    }

    PortEnumerator enumerator()
    {
        return [this] {
            const std::lock_guard lock(_mutex);
            QList<SerialPortEntry> listed;
            for (const SerialPortEntry& entry : _plugged)
                if (!_hidden.contains(entry.name))
                    listed.append(entry);
            return listed;
        };
    }

    // A MAC no board on this hub has had.
    Mac next_mac()
    {
        const int given = ++_macs_given;
        return {0x34, 0x85, 0x18, 0x00, static_cast<std::uint8_t>(given >> 8), static_cast<std::uint8_t>(given)};
    }

    static QString mac_text(const Mac& mac)
    {
        QStringList bytes;
        for (const std::uint8_t byte : mac)
            bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
        return bytes.join(u':');
    }

private:
    std::mutex _mutex;
    std::map<const SimChip*, Mac> _macs;
    std::atomic<int> _macs_given{0};
    std::vector<std::unique_ptr<SimChip>> _chips;
    QList<SerialPortEntry> _plugged;
    QStringList _hidden;
};
