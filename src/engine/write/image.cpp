/*
 * Turns a file argument into the exact bytes, address and MD5 that go to the flash, and works out
 * sizes and limits around them. An image passes through loading, alignment and finalizing in that
 * order, each step changing the same FlashImage. Finalizing depends on alignment because it tests
 * the moved address and hashes the padded data. The size and erase calculations read the image as
 * it stands, so they describe the real write only once it is aligned.
 */
#include "write/image.h"

#include "base/errors.h"
#include "loader/esp32c3.h"
#include "write/image_header.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace engine {

namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;

[[noreturn]] void unreadable(const QString& path, const QString& reason)
{
    throw FatalError(QStringLiteral("Could not read image file '%1': %2").arg(path, reason));
}

// Opens the image for reading, or says why not in the system's words. A
// directory is refused first: Qt words that refusal its own way and Windows
// calls it a denied access. A FIFO or device would block or never end.
void openImageFile(QFile& file)
{
    const QFileInfo info(file);
    if (info.isDir())
        unreadable(file.fileName(), QString::fromStdString(std::make_error_code(std::errc::is_a_directory).message()));
    if (info.exists() && !info.isFile())
        unreadable(file.fileName(), QStringLiteral("not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        unreadable(file.fileName(), file.errorString());
}

} // namespace

FlashImage loadImage(const ImageArg& argument)
{
    QFile file(argument.path);
    openImageFile(file);
    FlashImage image;
    image.path = argument.path;
    image.address = argument.address;
    image.data = file.readAll();
    // readAll() has no error result of its own and hands back whatever it got, so a read that
    // broke off midway shows only in error().
    if (file.error() != QFileDevice::NoError)
        unreadable(argument.path, file.errorString());
    if (image.data.isEmpty())
        throw FatalError(QStringLiteral("Image file '%1' is empty.").arg(argument.path));
    // Taken before any padding, so it stays the file's own length while data grows.
    image.fileLength = image.data.size();
    return image;
}

void alignImage(FlashImage& image)
{
    // 1 to 3 bytes of 0xFF, the erased state of flash; a length already divisible by 4 gives a
    // tail of 0 and adds nothing.
    if (const qsizetype tail = image.data.size() % 4)
        image.data.append(4 - tail, '\xFF');
    // Address and data move together, so the file's first byte keeps its place in flash. With 4 KB
    // sectors, 8 bytes for 0x10010 become 24 bytes for 0x10000.
    if (const std::uint32_t lead = image.address % esp32c3::kSectorSize) {
        image.data.prepend(static_cast<qsizetype>(lead), '\xFF');
        image.address -= lead;
    }
}

void finalizeImage(FlashImage& image, const WriteFlashArgs& args, const Console& console)
{
    // The patch has to come before the MD5, or the digest read back from the flash would not
    // match.
    if (image.address == esp32c3::kBootloaderOffset)
        patchImageHeader(image.data, {args.flash_mode, args.flash_freq, args.flash_size}, console);
    image.md5Hex = QCryptographicHash::hash(image.data, QCryptographicHash::Md5).toHex();
}

std::uint32_t flashSizeBytes(const QString& flashSize)
{
    if (flashSize.endsWith(QStringLiteral("MB"))) {
        bool ok = false;
        // "16MB" loses its last two characters and parses as 16. A number that fails to parse or
        // lies outside 1 to 16 falls through to the default below.
        const uint megabytes = flashSize.chopped(2).toUInt(&ok);
        if (ok && megabytes > 0 && megabytes <= 16)
            return megabytes * kMiB;
    }
    return 4 * kMiB;
}

void checkFits(const FlashImage& image, std::uint32_t flashSize)
{
    const auto end = static_cast<std::uint64_t>(image.address) + static_cast<std::uint64_t>(image.data.size());
    if (end > flashSize)
        throw FatalError(QStringLiteral("File '%1' (length %2) at offset 0x%3 will not fit in %4 bytes of flash. "
                                        "Change the flash_size argument or flashing address.")
                             .arg(image.path)
                             .arg(image.fileLength)
                             .arg(image.address, 8, 16, QLatin1Char('0'))
                             .arg(flashSize));
}

std::uint32_t lastErasedByte(const FlashImage& image)
{
    const auto size = static_cast<std::uint32_t>(image.data.size());
    // Rounds the size up to whole sectors, counting from an address that must already be a sector
    // start. With 4 KB sectors, 5000 bytes at 0x10000 take two of them, so the last byte is
    // 0x11FFF.
    return image.address + (size + esp32c3::kSectorSize - 1) / esp32c3::kSectorSize * esp32c3::kSectorSize - 1;
}

} // namespace engine
