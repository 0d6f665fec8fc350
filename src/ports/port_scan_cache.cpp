#include "port_scan_cache.h"

#include <QSettings>

#include <memory>
#include <mutex>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

class PortScanCache {
public:
    explicit PortScanCache(PortScanSource source) : _source(std::move(source)) {}

    QList<SerialPortEntry> ports()
    {
        // Held across the scan: two pollers asking at once get one scan.
        const std::lock_guard lock(_mutex);
        const QString signature = _source.signature ? _source.signature() : QString();
        const Clock::time_point now = Clock::now();
        const bool fresh = _scanned && !signature.isEmpty() && signature == _signature
            && now - _scanned_at < _source.max_age;
        if (!fresh) {
            _ports = _source.scan();
            _signature = signature;
            _scanned_at = now;
            _scanned = true;
        }
        return _ports;
    }

private:
    const PortScanSource _source;
    std::mutex _mutex;
    bool _scanned = false;
    QString _signature;
    Clock::time_point _scanned_at;
    QList<SerialPortEntry> _ports;
};

// The names of the system's serial devices, read without opening any.
QString system_port_signature()
{
#if defined(Q_OS_WIN)
    // Serial drivers, USB ones included, list their COM ports here as they come and go.
    const QSettings serialComm(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                               QSettings::NativeFormat);
    QStringList entries;
    for (const QString& key : serialComm.childKeys())
        entries.append(key + QLatin1Char('=') + serialComm.value(key).toString());
    return entries.join(QLatin1Char('\n')) + QStringLiteral("\nserialcomm");
#elif defined(Q_OS_LINUX)
    // udev makes and removes a node in /dev for every port that comes and
    // goes (a USB adapter's as it binds): one stat, not a directory read.
    struct stat dev {};
    if (::stat("/dev", &dev) != 0)
        return {};
    return QString::number(dev.st_mtim.tv_sec) + QLatin1Char('.') + QString::number(dev.st_mtim.tv_nsec);
#else
    return {};
#endif
}

} // namespace

PortEnumerator cached_port_scan(PortScanSource source)
{
    auto cache = std::make_shared<PortScanCache>(std::move(source));
    return [cache] { return cache->ports(); };
}

PortEnumerator cached_system_serial_ports()
{
    return cached_port_scan({system_serial_ports, system_port_signature, std::chrono::milliseconds(10000)});
}
