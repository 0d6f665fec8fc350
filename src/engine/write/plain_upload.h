#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "write/deflate_upload.h"
#include "write/image.h"

#include <cstdint>

namespace engine {

// How the ROM is to take uncompressed blocks: as sent, or encrypted by the
// chip with its own flash key as it writes them.
enum class PlainForm { AsSent, ChipEncrypted };

// The chip refuses to encrypt what it is sent (DIS_DOWNLOAD_MANUAL_ENCRYPT);
// nothing was written.
class EncryptionRefused : public FatalError {
public:
    using FatalError::FatalError;
};

// Writes one image through the ROM loader with FLASH_BEGIN/FLASH_DATA, the
// only write Secure Download Mode takes and the only one the chip encrypts.
// The ROM writes each block before it answers, so after a lost reply or a
// refused block the rest goes under a new BEGIN from the last sector the
// answered blocks filled. Throws UploadStalled once the recoveries run out,
// EncryptionRefused when the chip will not encrypt.
UploadResult uploadPlain(Loader& loader, const FlashImage& image, PlainForm form, const UploadSettings& settings,
    const Console& console, std::uint32_t from = 0);

} // namespace engine
