/*
 * Reads the layout of an application image and rewrites its flash settings in place. Everything
 * rests on one walk over the segment table, which finds where the checksummed part ends; the
 * appended digest and the signature block are both located from that point. Patching first turns
 * the settings into codes, then rules out foreign and signed data, and only then touches the
 * header. The digest covers the header, so it is renewed last, and only if the header bytes really
 * changed.
 */
#include "write/image_header.h"

#include "loader/protocol.h"

#include <QCryptographicHash>
#include <QStringList>

#include <optional>

namespace engine {

namespace {

constexpr char kImageMagic = '\xE9';
constexpr qsizetype kHeaderSize = 24;
constexpr qsizetype kSegmentHeaderSize = 8;
constexpr qsizetype kHashAppendedByte = 23;
constexpr qsizetype kDigestSize = 32;
constexpr int kMostSegments = 16;
constexpr qsizetype kSignatureAlignment = 0x1000;
constexpr char kSignatureMagic = '\xE7';
constexpr char kSignatureVersion = '\x02';

std::optional<int> modeCode(const QString& mode)
{
    // The position in the list is the code written to the header, so the order must not change:
    // "dio" is 2. "keep" is not listed and gives no code.
    static const QStringList modes{QStringLiteral("qio"), QStringLiteral("qout"), QStringLiteral("dio"), QStringLiteral("dout")};
    const qsizetype index = modes.indexOf(mode);
    return index < 0 ? std::nullopt : std::optional<int>(static_cast<int>(index));
}

std::optional<int> sizeCode(const QString& size)
{
    // Here too the position is the code: "1MB" is 0 and "16MB" is 4.
    static const QStringList sizes{QStringLiteral("1MB"), QStringLiteral("2MB"), QStringLiteral("4MB"), QStringLiteral("8MB"), QStringLiteral("16MB")};
    const qsizetype index = sizes.indexOf(size);
    return index < 0 ? std::nullopt : std::optional<int>(static_cast<int>(index));
}

std::optional<int> freqCode(const QString& freq)
{
    if (freq == QStringLiteral("40m"))
        return 0x0;
    if (freq == QStringLiteral("26m"))
        return 0x1;
    if (freq == QStringLiteral("20m"))
        return 0x2;
    if (freq == QStringLiteral("80m"))
        return 0xF;
    return std::nullopt;
}

// Where the checksummed part of the image ends (checksum byte included), or
// nothing if the segment table runs past the data.
std::optional<qsizetype> imageEnd(const QByteArray& image)
{
    // Callers must have checked that the header is there, since this reads byte 1 at once. The
    // cast keeps a count above 127 from turning negative.
    const int segments = static_cast<std::uint8_t>(image.at(1));
    qsizetype position = kHeaderSize;
    for (int i = 0; i < segments; ++i) {
        if (position + kSegmentHeaderSize > image.size())
            return std::nullopt;
        // The word at offset 4 of a segment header is the length of its data. A length that
        // overshoots the image is caught by the next round's check or, for the last segment, by
        // the final one.
        position += kSegmentHeaderSize + protocol::readWord(image, position + 4);
    }
    // Zero padding puts the checksum byte last in a 16-byte line.
    position = (position + 16) & ~qsizetype{15};
    // The rounding above always moves forward, leaving room for the checksum byte: 100 becomes
    // 112, and so does 96.
    return position <= image.size() ? std::optional<qsizetype>(position) : std::nullopt;
}

void renewDigest(QByteArray& image, const Console& console)
{
    const auto end = imageEnd(image);
    if (!end || *end + kDigestSize > image.size()) {
        console.warning(QStringLiteral("Warning: the image's appended SHA-256 could not be found, so it was not updated."));
        return;
    }
    // Hashes from byte 0, so the header must already hold its new values. With an end of 112, the
    // digest replaces bytes 112 to 143 and the image keeps its length.
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(image).first(*end), QCryptographicHash::Sha256);
    image.replace(*end, kDigestSize, digest);
    console.line(QStringLiteral("SHA digest in image updated"));
}

} // namespace

bool isAppImage(const QByteArray& image)
{
    // The size test comes first because the later ones index into the header, and imageEnd()
    // relies on it.
    return image.size() >= kHeaderSize && image.at(0) == kImageMagic && static_cast<std::uint8_t>(image.at(1)) <= kMostSegments
        && imageEnd(image).has_value();
}

bool hasSignatureBlock(const QByteArray& image)
{
    if (!isAppImage(image))
        return false;
    // isAppImage() has already established that imageEnd() has a value for these bytes.
    qsizetype end = *imageEnd(image);
    if (image.at(kHashAppendedByte) == 1)
        end += kDigestSize;
    // Rounds up to the next boundary: an end of 0x1230 gives 0x2000, while an end exactly on a
    // boundary stays there.
    const qsizetype signature = (end + kSignatureAlignment - 1) / kSignatureAlignment * kSignatureAlignment;
    return signature + 2 <= image.size() && image.at(signature) == kSignatureMagic && image.at(signature + 1) == kSignatureVersion;
}

bool patchImageHeader(QByteArray& image, const FlashHeaderSettings& settings, const Console& console)
{
    const auto mode = modeCode(settings.mode);
    const auto freq = freqCode(settings.freq);
    const auto size = sizeCode(settings.size);
    // With no recognised setting there is nothing to patch, so data of any kind passes without a
    // warning.
    if (!mode && !freq && !size)
        return false;
    if (image.size() < kHeaderSize || image.at(0) != kImageMagic) {
        console.warning(QStringLiteral("Warning: Image file at 0x0 doesn't look like an image file, so not changing any flash settings."));
        return false;
    }
    // The signature covers the header: a signed image keeps its settings,
    // or a chip with Secure Boot would refuse to run it.
    if (hasSignatureBlock(image)) {
        console.warning(QStringLiteral("Warning: Image file at 0x0 is signed, so not changing any flash settings (that would break its signature)."));
        return false;
    }
    // Kept to tell a real change from settings the image already had; in the latter case the
    // digest is not recomputed.
    const QByteArray before = image.mid(2, 2);
    if (mode)
        image[2] = static_cast<char>(*mode);
    auto sizeFreq = static_cast<std::uint8_t>(image.at(3));
    // Byte 3 holds the size in its high half and the frequency in its low half, and each mask
    // preserves the half not being set. "4MB" (2) with "80m" (0xF) gives 0x2F.
    if (size)
        sizeFreq = static_cast<std::uint8_t>((sizeFreq & 0x0F) | (*size << 4));
    if (freq)
        sizeFreq = static_cast<std::uint8_t>((sizeFreq & 0xF0) | *freq);
    image[3] = static_cast<char>(sizeFreq);
    if (image.mid(2, 2) == before)
        return false;
    console.line(QStringLiteral("Flash params set to 0x%1").arg(QString::fromLatin1(image.mid(2, 2).toHex())));
    if (image.at(kHashAppendedByte) == 1)
        renewDigest(image, console);
    return true;
}

} // namespace engine
