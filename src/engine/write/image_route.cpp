/*
 * Chooses the form in which an image is sent and whether its MD5 can be compared afterwards, from
 * the chip's security state and the kind of file. Flash encryption is considered first, because
 * Secure Download Mode then adjusts the form that step left behind. The Secure Boot check only
 * warns and leaves the route alone. The file's own bytes are examined, not the aligned data.
 */
#include "write/image_route.h"

#include "base/errors.h"
#include "write/image_header.h"

namespace engine {

namespace {

// The file's own bytes: alignImage() put 0xFF in front of an image that
// starts inside a sector and padded its end to whole words.
QByteArray fileBytes(const FlashImage& image)
{
    // Alignment may have added up to 3 bytes at the end, so those are counted with the file: a
    // length of 5 takes the last 8 bytes. The lower limit of 0 covers an image not yet padded,
    // where 5 - 8 would be negative.
    const qsizetype padded = (image.fileLength + 3) / 4 * 4;
    return image.data.sliced(std::max<qsizetype>(0, image.data.size() - padded));
}

} // namespace

ImageRoute routeImage(const FlashImage& image, const SecurityInfo& security, const Console& console)
{
    const QByteArray file = fileBytes(image);
    const bool appImage = isAppImage(file);
    ImageRoute route;
    if (security.flashEncryption()) {
        if (appImage) {
            // When the chip's answer does not tell whether manual encryption is disabled, it is
            // taken as still possible.
            if (security.manualEncryptDisabled.value_or(false))
                throw FatalError(QStringLiteral("%1 is a plain app image, but this chip has flash encryption on and refuses to encrypt "
                                                "what it is sent (DIS_DOWNLOAD_MANUAL_ENCRYPT is burnt): written as it is, it would "
                                                "not run. Nothing was written. Flash an image encrypted with this chip's flash key.")
                                     .arg(image.path));
            route.form = ImageRoute::Form::ChipEncrypted;
            route.md5Comparable = false;
            console.line(QStringLiteral("Flash encryption is on: %1 is a plain app image; the chip encrypts it with its own key as it is written.")
                             .arg(image.path));
        } else {
            console.line(QStringLiteral("Flash encryption is on: %1 is not a plain app image, so it is taken as already encrypted and "
                                        "written as it stands.")
                             .arg(image.path));
        }
    }
    if (security.secureDownloadMode()) {
        // Only the compressed form is replaced. An image the chip is to encrypt keeps that form,
        // or it would land in flash as plain text.
        if (route.form == ImageRoute::Form::Compressed)
            route.form = ImageRoute::Form::Plain;
        route.md5Comparable = false;
    }
    // Limited to images readable as plain app images, since a signature block cannot be recognised
    // inside ciphertext.
    if (security.secureBoot() && appImage && !hasSignatureBlock(file))
        console.warning(QStringLiteral("Warning: %1 carries no signature block; a chip with Secure Boot runs only images signed for it.")
                            .arg(image.path));
    return route;
}

void reportUnverified(const ImageRoute& route, const Console& console)
{
    // Meant for routes whose md5Comparable is false, which this does not check itself. Encryption
    // is tested first, so it also decides the wording when both states apply.
    if (route.form == ImageRoute::Form::ChipEncrypted)
        console.line(QStringLiteral("Written encrypted: the chip took every block with its checksum; the flash holds ciphertext, so its "
                                    "MD5 is not compared with the file."));
    else
        console.line(QStringLiteral("The chip cannot verify the image in Secure Download Mode: every block's checksum was accepted, "
                                    "the flash was not read back."));
}

} // namespace engine
