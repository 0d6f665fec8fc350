#pragma once

#include "base/console.h"

#include <QByteArray>
#include <QString>

namespace engine {

// Command-line spellings; "keep" leaves that field as it is.
struct FlashHeaderSettings {
    QString mode;
    QString freq;
    QString size;
};

// Writes mode, frequency and size into an application image's header (bytes
// 2 and 3) and renews an appended SHA-256. Data that is no image, and a
// signed image, are left alone with a warning. Returns whether anything
// changed.
bool patchImageHeader(QByteArray& image, const FlashHeaderSettings& settings, const Console& console);

// An application image as the ROM boots it: the magic byte first and a
// segment table that fits in the data.
bool isAppImage(const QByteArray& image);

// Whether a Secure Boot signature block follows the application image, at
// the next 4 KB boundary after its end (and its appended SHA-256).
bool hasSignatureBlock(const QByteArray& image);

} // namespace engine
