#pragma once

// What every engine benchmark case shares: the window's profile against a
// simulated chip with no modem lines, and the image written to a file.

#include "write/write_flash.h"

#include <QFile>
#include <QString>

namespace benchsetup {

constexpr std::uint32_t kBaud = 1500000;
constexpr std::uint32_t kAddress = 0x20000;

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The window's flash profile for one image at kAddress; no reset, as a
// pseudo-terminal has no modem lines.
inline engine::WriteFlashArgs profileArgs(const QString& port, const QString& imagePath)
{
    engine::WriteFlashArgs args;
    args.chip = QStringLiteral("esp32c3");
    args.port = port;
    args.baud = kBaud;
    args.flash_mode = QStringLiteral("dio");
    args.flash_freq = QStringLiteral("80m");
    args.flash_size = QStringLiteral("4MB");
    args.force = true;
    args.before = engine::BeforeConnect::NoReset;
    args.after = engine::AfterWrite::NoReset;
    args.images = {{kAddress, imagePath}};
    return args;
}

} // namespace benchsetup
