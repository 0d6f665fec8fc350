#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "write/changed_write.h"
#include "write/deflate_stream.h"
#include "write/deflate_upload.h"
#include "write/image.h"

#include <cstdint>
#include <memory>

namespace engine {

// Writes what the flash does not hold yet, or with `everything` the whole
// image. Without the region digests, a write cut short at one rate goes on
// from where it was written for good: `from` keeps that place between tries.
// `ahead`, the image's stream started early, serves the first attempt.
ChangedWrite writeImageData(Loader& loader, const FlashImage& image, const UploadSettings& settings, bool everything,
    const Console& console, std::uint32_t& from, std::shared_ptr<DeflateStream> ahead);

// "Wrote N bytes (M compressed) at 0x... in S seconds (effective R kbit/s)...".
void reportWrite(const ChangedWrite& written, const FlashImage& image, double seconds, const Console& console);

// Checks the flash against the image with the chip's MD5 of the whole image.
// With nothing written, the chip's digests of every region just matched, so
// it is not asked again.
void verifyWrite(Loader& loader, const FlashImage& image, const ChangedWrite& written, const Console& console);

} // namespace engine
