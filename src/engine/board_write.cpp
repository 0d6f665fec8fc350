#include "board_write.h"

#include "base/errors.h"
#include "write/write_flash.h"

namespace engine {

struct BoardWrite::Prepared {
    WriteFlashArgs args;
    std::vector<PreparedImage> images;
};

BoardWrite::BoardWrite(const WriteFlashArgs& args, const Console& console)
    : _prepared(std::make_shared<const Prepared>(Prepared{args, prepareImages(args, console)}))
{
}

std::vector<ImageSummary> BoardWrite::images() const
{
    std::vector<ImageSummary> summaries;
    if (!_prepared)
        return summaries;
    for (const PreparedImage& prepared : _prepared->images) {
        const FlashImage& image = prepared.image;
        summaries.push_back({image.path, image.address, image.data.size(), image.md5Hex});
    }
    return summaries;
}

void BoardWrite::run(const QString& port, const Console& console, const LinkOpener& open,
    const std::function<void(const ImageVerified&)>& onVerified) const
{
    if (!_prepared)
        throw FatalError(QStringLiteral("No images were prepared for this write."));
    WriteFlashOptions options;
    options.preparedImages = &_prepared->images;
    if (onVerified) {
        options.onImageWritten = [&onVerified](const ImageWriteStats& stats) {
            onVerified({stats.address, stats.writtenBytes, stats.baud});
        };
    }
    WriteFlashArgs args = _prepared->args;
    args.port = port;
    writeFlash(args, console, open, options);
}

} // namespace engine
