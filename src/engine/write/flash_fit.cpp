/*
 * Stops the write with a FatalError at the first image that would end beyond the flash size
 * decoded from the flash ID, and returns quietly when the ID gives no size.
 */
#include "write/flash_fit.h"

#include "base/errors.h"
#include "loader/flash_chip.h"

namespace engine {

void checkImagesFitBoardFlash(const std::vector<PreparedImage>& images, std::uint32_t flashId)
{
    const std::optional<std::uint32_t> flashSize = flashSizeFromId(flashId);
    if (!flashSize)
        return;
    for (const PreparedImage& prepared : images) {
        // Both operands are widened before adding, so an address near 4 GiB cannot wrap round to a
        // small end. The end is exclusive: 0x1000 bytes at 0x3FF000 end at 0x400000, which still
        // fits 4 MB.
        const auto end = static_cast<std::uint64_t>(prepared.image.address)
            + static_cast<std::uint64_t>(prepared.image.data.size());
        if (end > *flashSize)
            throw FatalError(QStringLiteral("The image ends at 0x%1, past the end of this board's %2 flash (flash ID %3). "
                                            "Nothing was written.")
                                 .arg(end, 8, 16, QLatin1Char('0'))
                                 .arg(formatFlashSize(*flashSize))
                                 .arg(flashId, 6, 16, QLatin1Char('0')));
    }
}

} // namespace engine
