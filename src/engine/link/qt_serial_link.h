#pragma once

#include <QSerialPort>
#include <QString>

namespace engine {

// The fatal text for a port that would not open: esptool's first line, the
// system's reason on the next, and a hint; denied access names PermissionError.
QString describeOpenFailure(const QString& portName, QSerialPort::SerialPortError error, const QString& reason);

} // namespace engine
