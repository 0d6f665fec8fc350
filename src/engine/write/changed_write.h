#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "write/deflate_upload.h"
#include "write/image.h"

namespace engine {

struct ChangedWrite {
    UploadResult upload; // the blocks of every part written, summed
    qsizetype writtenBytes = 0;
};

// Asks the chip which parts of the image its flash already holds (write_plan.h),
// says how much that is and writes the rest, each contiguous part under its
// own BEGIN. The MD5 check of the whole image stays the caller's. `ahead`,
// the image's stream started earlier, serves where the whole image is written.
ChangedWrite writeChangedRegions(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console, std::shared_ptr<DeflateStream> ahead = nullptr);

} // namespace engine
