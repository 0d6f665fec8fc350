/*
 * Turns the user's port rules into a list of port names to take. Each listed port is tested
 * against the named ports first, then against the discovery rules, and the survivors are sorted
 * before unlisted named ports are added. Name comparisons go through one helper, so matching,
 * removing duplicates and looking up a listed port agree on letter case.
 */
#include "port_selection.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {

const QRegularExpression& usb_id_pattern()
{
    // Both halves need exactly four hex digits: "10C4:EA6" is no id and is compared as a port
    // name.
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4})$"));
    return pattern;
}

bool any_matches(const QStringList& patterns, const SerialPortEntry& port)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](const QString& pattern) { return port_matches(pattern, port); });
}

bool same_port_name(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0; // "com3" is COM3
#else
    return a == b;
#endif
}

bool names_any(const QStringList& names, const QString& port)
{
    return std::any_of(names.begin(), names.end(), [&](const QString& name) { return same_port_name(name, port); });
}

} // namespace

bool port_matches(const QString& pattern, const SerialPortEntry& port)
{
    const QRegularExpressionMatch usb_id = usb_id_pattern().match(pattern);
    // A pattern shaped like an id is compared by number only, so "10c4:ea60" matches vendor 4292
    // and product 60000; a port lacking either id never matches.
    if (usb_id.hasMatch())
        return port.usb_vendor_id && port.usb_product_id && *port.usb_vendor_id == usb_id.captured(1).toUShort(nullptr, 16)
            && *port.usb_product_id == usb_id.captured(2).toUShort(nullptr, 16);
    return same_port_name(pattern, port.name);
}

std::optional<QString> port_pattern_problem(const QString& pattern)
{
    if (pattern.trimmed().isEmpty())
        return QStringLiteral("expected a port name or a USB VID:PID such as 10C4:EA60");
    // Paths are exempt because a device link's name may itself hold colons.
    if (pattern.contains(u':') && !usb_id_pattern().match(pattern).hasMatch() && !pattern.startsWith(u'/'))
        return QStringLiteral("'%1' is neither a port name nor a USB VID:PID such as 10C4:EA60").arg(pattern);
    return std::nullopt;
}

QStringList distinct_port_names(const QStringList& ports)
{
    QStringList distinct;
    for (const QString& port : ports) {
        if (!names_any(distinct, port))
            distinct.append(port);
    }
    return distinct;
}

QStringList PortSelection::ports_taken(const QList<SerialPortEntry>& ports) const
{
    QList<SerialPortEntry> taken;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(taken), [this](const SerialPortEntry& port) {
        // Tested before the rules, so neither `skip` nor `discover` being off can drop a named
        // port.
        if (names_any(named, port.name))
            return true;
        const bool chosen = only.isEmpty() ? is_board_port(port) : any_matches(only, port);
        return discover && chosen && !any_matches(skip, port);
    });
    QStringList names = preferred_port_order(taken);
    if (take_unlisted_named) {
        // Added after the sort, in the order the user gave.
        for (const QString& port : distinct_port_names(named)) {
            const bool listed = std::any_of(ports.begin(), ports.end(),
                [&](const SerialPortEntry& entry) { return same_port_name(port, entry.name); });
            if (!listed)
                names.append(port);
        }
    }
    return names;
}
