/*
 * Turns eFuse words that were already read into the texts shown for a chip, and names a chip from
 * its id or magic value. Nothing here touches the chip. An EfuseWords left at its zero defaults
 * still decodes, as package 0 at revision v0.0, so the caller must fill it first.
 */
#include "loader/esp32c3.h"

#include <QStringList>

#include <algorithm>

namespace engine::esp32c3 {

namespace {

QString packageName(std::uint32_t package)
{
    switch (package) {
    case 0: return QStringLiteral("ESP32-C3 (QFN32)");
    case 1: return QStringLiteral("ESP8685 (QFN28)");
    case 2: return QStringLiteral("ESP32-C3 AZ (QFN32)");
    case 3: return QStringLiteral("ESP8686 (QFN24)");
    default: return QStringLiteral("unknown ESP32-C3");
    }
}

QString embeddedFlash(const EfuseWords& words)
{
    static const char* const sizes[] = {nullptr, "4MB", "2MB", "1MB", "8MB"};
    static const char* const vendors[] = {nullptr, "XMC", "GD", "FM", "TT", "ZBIT"};
    // Bits 27 to 29 index the size table: 0x08000000 gives 1, "4MB". Index 0 holds a null pointer
    // and 5 to 7 lie past the end, so both must return before the lookup.
    const std::uint32_t capacity = (words.package >> 27) & 7;
    if (capacity == 0 || capacity >= std::size(sizes))
        return {};
    const std::uint32_t vendor = words.flashVendor & 7;
    QString text = QStringLiteral("Embedded Flash %1").arg(QLatin1String(sizes[capacity]));
    // An unlisted vendor only loses its name; the size is still shown.
    if (vendor != 0 && vendor < std::size(vendors))
        text += QStringLiteral(" (%1)").arg(QLatin1String(vendors[vendor]));
    return text;
}

} // namespace

QString chipDescription(const EfuseWords& words)
{
    const std::uint32_t major = (words.revision >> 24) & 3;
    // The minor revision is split over two words: its top bit is bit 23 of the revision word, its
    // low three are bits 18 to 20 of the package word. A 1 and a 3 make 8 + 3 = 11.
    const std::uint32_t minor = (((words.revision >> 23) & 1) << 3) | ((words.package >> 18) & 7);
    return QStringLiteral("%1 (revision v%2.%3)").arg(packageName((words.package >> 21) & 7)).arg(major).arg(minor);
}

QString features(const EfuseWords& words)
{
    QStringList list{QStringLiteral("WiFi"), QStringLiteral("BLE")};
    const QString flash = embeddedFlash(words);
    if (!flash.isEmpty())
        list << flash;
    return list.join(QStringLiteral(", "));
}

QString macAddress(const EfuseWords& words)
{
    // Highest byte first: macHigh 0xAABB and macLow 0xCCDDEEFF give aa:bb:cc:dd:ee:ff. The upper
    // half of macHigh is left out.
    const std::uint8_t bytes[] = {
        static_cast<std::uint8_t>(words.macHigh >> 8),
        static_cast<std::uint8_t>(words.macHigh),
        static_cast<std::uint8_t>(words.macLow >> 24),
        static_cast<std::uint8_t>(words.macLow >> 16),
        static_cast<std::uint8_t>(words.macLow >> 8),
        static_cast<std::uint8_t>(words.macLow),
    };
    QStringList parts;
    for (const std::uint8_t byte : bytes)
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

QString chipNameForId(std::uint32_t chipId)
{
    switch (chipId) {
    case kChipId: return QStringLiteral("ESP32-C3");
    case 9: return QStringLiteral("ESP32-S3");
    default: return QStringLiteral("an unknown chip (chip ID %1)").arg(chipId);
    }
}

QString chipNameForMagic(std::uint32_t magic)
{
    if (isC3Magic(magic))
        return QStringLiteral("ESP32-C3");
    if (magic == 0x9)
        return QStringLiteral("ESP32-S3");
    return QStringLiteral("an unknown chip (magic value 0x%1)").arg(magic, 8, 16, QLatin1Char('0'));
}

bool isC3Magic(std::uint32_t magic)
{
    return std::find(kMagicValues.begin(), kMagicValues.end(), magic) != kMagicValues.end();
}

} // namespace engine::esp32c3
