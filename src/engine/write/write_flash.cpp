#include "write/write_flash.h"

#include "base/errors.h"
#include "write/image.h"
#include "write/image_write.h"
#include "write/session.h"

#include <chrono>
#include <optional>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Read, aligned and checked against the flash before the port is opened.
std::vector<FlashImage> loadImages(const WriteFlashArgs& args, std::uint32_t flashSize)
{
    std::vector<FlashImage> images;
    for (const ImageArg& argument : args.images) {
        images.push_back(loadImage(argument));
        alignImage(images.back());
        checkFits(images.back(), flashSize);
    }
    return images;
}

// Compressing starts now and runs while the chip is connected and set up; a
// header patched later makes its own stream.
std::vector<std::unique_ptr<DeflateStream>> startCompressing(const std::vector<FlashImage>& images)
{
    std::vector<std::unique_ptr<DeflateStream>> streams;
    for (const FlashImage& image : images)
        streams.push_back(std::make_unique<DeflateStream>(image.data));
    return streams;
}

// One image: its header set, what the flash does not hold written, the whole
// checked. A line that fails on the way steps the rate down and the write
// goes on; it is reported once, however many rates it took.
void writeImage(WriteSession& session, FlashImage& image, std::unique_ptr<DeflateStream> ahead)
{
    const Console& console = session.console();
    finalizeImage(image, session.args(), console);
    const auto started = Clock::now();
    const LinkCounters before = session.loader().counters();
    std::optional<ChangedWrite> written;
    std::uint32_t from = 0;
    session.holdingTheLine([&] {
        if (!written) {
            written = writeImageData(session.loader(), image, session.upload(), session.args().noSkip, console, from,
                std::move(ahead));
            reportWrite(*written, image, secondsSince(started), console);
        }
        verifyWrite(session.loader(), image, *written, console);
    });
    if (session.options().onImageWritten)
        session.options().onImageWritten(
            {image.address, image.data.size(), written->upload, secondsSince(started), session.loader().counters() - before});
}

// Connect, check the chip, raise the rate, start the flasher; then each image
// planned, written and verified; then leave.
void writeAll(WriteSession& session, std::vector<FlashImage>& images, std::vector<std::unique_ptr<DeflateStream>>& streams)
{
    session.connect();
    session.raiseRate();
    session.startFlasher();
    for (const FlashImage& image : images)
        session.console().line(QStringLiteral("Flash will be erased from %1 to %2...")
                                   .arg(formatAddress(image.address), formatAddress(lastErasedByte(image))));
    for (std::size_t i = 0; i < images.size(); ++i)
        writeImage(session, images[i], std::move(streams[i]));
    session.leave();
}

} // namespace

void writeFlash(const WriteFlashArgs& args, const Console& console, const LinkOpener& openLink,
    const WriteFlashOptions& options)
{
    const std::uint32_t flashSize = flashSizeBytes(args.flash_size);
    std::vector<FlashImage> images = loadImages(args, flashSize);
    std::vector<std::unique_ptr<DeflateStream>> streams = startCompressing(images);

    console.line(QStringLiteral("Serial port %1").arg(args.port));
    const std::unique_ptr<SerialLink> link = openLink(args.port);
    Loader loader(*link, console);
    ResetDriver reset(*link, console, options.reassertDtrAfterRts);
    WriteSession session(loader, reset, args, flashSize, console, options);
    try {
        writeAll(session, images, streams);
    } catch (const FatalError& error) {
        // Whatever ended the run, a line that garbled on the way is part of
        // why; then where the trouble began.
        QString message = error.message();
        const QString trouble = session.lineTrouble();
        if (!trouble.isEmpty() && !message.contains(trouble))
            message = QStringLiteral("%1\nBefore that: %2. Check the cable, the USB hub and the serial adapter.").arg(message, trouble);
        throw FatalError(loader.problems().annotate(message));
    }
}

} // namespace engine
