/*
 * Sends an image's data to the chip, reports the amount and speed, and confirms the result by MD5.
 * The ChangedWrite returned by the write feeds the other two steps: its byte count sets the
 * reported rate and decides whether the chip is asked for a digest at all. A full write can resume
 * after a stall, through an offset the caller keeps between attempts.
 */
#include "write/image_write.h"

#include "base/errors.h"
#include "loader/reply_time.h"

#include <algorithm>

namespace engine {

using protocol::Op;

namespace {

constexpr int kMd5Asks = 3;

// A reply spoilt on the line can show a wrong digest, never the right one: a
// digest that differs counts once the chip gives it twice.
void verifyMd5(Loader& loader, const FlashImage& image, const Console& console)
{
    // The aligned size, as md5Hex was taken over the padded data; the file's own length would give
    // another digest.
    const auto size = static_cast<std::uint32_t>(image.data.size());
    QByteArray earlier;
    for (int ask = 1;; ++ask) {
        const auto reply = loader.request(Op::SpiFlashMd5, protocol::words({image.address, size, 0, 0}),
            QStringLiteral("compute MD5 of flash region"), replytime::md5(size));
        // Lowercased because md5Hex is lowercase and the comparison is byte for byte.
        const QByteArray flashMd5 = reply.payload.left(32).toLower();
        if (flashMd5 == image.md5Hex) {
            console.line(QStringLiteral("Hash of data verified."));
            return;
        }
        // Compares with the previous answer only. Digests A, A end here on the second ask, and A,
        // B, B on the third; A, B, A falls through to the LineFailure below.
        if (flashMd5 == earlier)
            throw FatalError(QStringLiteral("MD5 of file does not match data in flash!\nFile  md5: %1\nFlash md5: %2")
                                 .arg(QString::fromLatin1(image.md5Hex), QString::fromLatin1(flashMd5)));
        if (ask == kMd5Asks)
            throw LineFailure(QStringLiteral("The flash's MD5 came back different each of %1 times, never the file's.").arg(kMd5Asks));
        console.detail(QStringLiteral("The flash's MD5 %1 is not the file's; asking again.").arg(QString::fromLatin1(flashMd5)));
        earlier = flashMd5;
    }
}

} // namespace

ChangedWrite writeImageData(Loader& loader, const FlashImage& image, const UploadSettings& settings, bool everything,
    const Console& console, std::uint32_t& from, std::shared_ptr<DeflateStream> ahead)
{
    // This path neither reads nor updates `from`.
    if (!everything)
        return writeChangedRegions(loader, image, settings, console, std::move(ahead));
    try {
        const UploadResult upload = uploadCompressed(loader, image, settings, console, from, std::move(ahead));
        return {upload, image.data.size()}; // all of it, in one go or in parts
    } catch (const UploadStalled& stalled) {
        // Saved before rethrowing, so the caller's next attempt can pass it back and continue
        // there. Other exceptions leave `from` untouched.
        from = stalled.resumeOffset;
        throw;
    }
}

void reportWrite(const ChangedWrite& written, const FlashImage& image, double seconds, const Console& console)
{
    // A compressed size of 0 drops the bracket from the message altogether.
    const QString compressed = written.upload.compressedSize > 0 ? QStringLiteral(" (%1 compressed)").arg(written.upload.compressedSize) : QString();
    // The floor on the seconds avoids dividing by zero when a write takes no measurable time.
    // 1,000,000 bytes in 8 seconds come out as 1000.0 kbit/s, counted on uncompressed bytes.
    console.line(QStringLiteral("Wrote %1 bytes%2 at %3 in %4 seconds (effective %5 kbit/s)...")
                     .arg(written.writtenBytes)
                     .arg(compressed)
                     .arg(formatAddress(image.address))
                     .arg(seconds, 0, 'f', 1)
                     .arg(static_cast<double>(written.writtenBytes) * 8.0 / 1000.0 / std::max(seconds, 1e-6), 0, 'f', 1));
}

void verifyWrite(Loader& loader, const FlashImage& image, const ChangedWrite& written, const Console& console)
{
    if (written.writtenBytes > 0)
        verifyMd5(loader, image, console);
    else
        console.line(QStringLiteral("Hash of data verified."));
}

} // namespace engine
