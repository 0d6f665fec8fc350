#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "write/deflate_upload.h"
#include "write/image.h"

#include <cstdint>

namespace engine {

// One more new BEGIN for an upload cut short at `stoppedAt` (from the
// image's start): stalled once more than `allowed` were needed; otherwise
// said in verbose mode, with what the line still carries dropped.
inline void recoverOnce(Loader& loader, const Console& console, const FlashImage& image, UploadResult& result,
    int allowed, const QString& problem, std::uint32_t stoppedAt)
{
    if (++result.recoveries > allowed)
        throw UploadStalled(QStringLiteral("Failed to write to target flash after %1 attempts: %2")
                                .arg(result.recoveries)
                                .arg(problem),
            stoppedAt, result);
    console.detail(QStringLiteral("Recovering: %1; writing again from %2 with a new BEGIN.")
                       .arg(problem, formatAddress(image.address + stoppedAt)));
    loader.discardInput();
}

} // namespace engine
