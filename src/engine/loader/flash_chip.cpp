/*
 * Reads the flash's size and error state out of packed words and puts them into text, without
 * talking to the chip.
 */
#include "loader/flash_chip.h"

#include "loader/protocol.h"

namespace engine {

namespace {

constexpr std::uint32_t kSmallestCapacity = 0x10; // 64 KB
constexpr std::uint32_t kLargestCapacity = 0x1C;  // 256 MB

QString hexByte(std::uint32_t value)
{
    return QStringLiteral("0x%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

} // namespace

std::optional<std::uint32_t> flashSizeFromId(std::uint32_t flashId)
{
    // An ID of 0x164020 has capacity 0x16, so 2^22 bytes, 4 MB. The limits also keep the shift at
    // 28 or less, within 32 bits.
    const std::uint32_t capacity = (flashId >> 16) & 0xFF;
    if (capacity < kSmallestCapacity || capacity > kLargestCapacity)
        return std::nullopt;
    return std::uint32_t{1} << capacity;
}

QString formatFlashSize(std::uint32_t bytes)
{
    constexpr std::uint32_t kKiB = 1024;
    constexpr std::uint32_t kMiB = kKiB * kKiB;
    // Only whole megabytes print as MB: 1.5 MB comes out as "1536KB".
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1MB").arg(bytes / kMiB);
    return QStringLiteral("%1KB").arg(bytes / kKiB);
}

QString describeFlashError(std::uint32_t errorWord)
{
    const auto code = static_cast<std::uint8_t>(errorWord & 0xFF);
    QString text = protocol::describeError(code);
    // The code fills the low byte alone, so a larger word carries register values above it, one
    // per byte.
    if (errorWord > 0xFF) {
        text += QStringLiteral("; status register 1 reads %1").arg(hexByte(errorWord >> 8));
        if ((errorWord >> 16) & 0xFF)
            text += QStringLiteral(", status register 2 %1").arg(hexByte(errorWord >> 16));
        if (errorWord >> 24)
            text += QStringLiteral(", suspend bits %1").arg(hexByte(errorWord >> 24));
    }
    return text;
}

} // namespace engine
