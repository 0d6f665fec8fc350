#include "write/write_flash.h"

#include "base/errors.h"
#include "write/flash_fit.h"
#include "write/image.h"
#include "write/image_route.h"
#include "write/image_write.h"
#include "write/plain_upload.h"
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
std::vector<PreparedImage> loadImages(const WriteFlashArgs& args, std::uint32_t flashSize)
{
    std::vector<PreparedImage> images;
    for (const ImageArg& argument : args.images) {
        FlashImage image = loadImage(argument);
        alignImage(image);
        checkFits(image, flashSize);
        images.push_back({std::move(image), nullptr});
    }
    return images;
}

// Compressing starts now and runs while the chip is connected and set up; a
// header patched later makes its own stream.
void startCompressing(std::vector<PreparedImage>& images)
{
    for (PreparedImage& prepared : images)
        prepared.stream = std::make_shared<DeflateStream>(prepared.image.data);
}

// The image's bytes to the chip the way its route says; `from` keeps where a
// write cut short at one rate goes on.
ChangedWrite sendImage(WriteSession& session, const FlashImage& image, const ImageRoute& route, std::uint32_t& from,
    std::shared_ptr<DeflateStream> ahead)
{
    if (route.form == ImageRoute::Form::Compressed)
        return writeImageData(session.loader(), image, session.upload(), session.args().noSkip || !route.md5Comparable,
            session.console(), from, std::move(ahead));
    const PlainForm form = route.form == ImageRoute::Form::ChipEncrypted ? PlainForm::ChipEncrypted : PlainForm::AsSent;
    try {
        return {uploadPlain(session.loader(), image, form, session.upload(), session.console(), from), image.data.size()};
    } catch (const UploadStalled& stalled) {
        from = stalled.resumeOffset;
        throw;
    }
}

// One image: its header set (unless prepared so), what the flash does not
// hold written, the whole checked where the chip can check it. A line that
// fails on the way steps the rate down and the write goes on; it is
// reported once, however many rates it took.
void writeImage(WriteSession& session, FlashImage& image, const ImageRoute& route, std::shared_ptr<DeflateStream> ahead,
    bool finalized)
{
    const Console& console = session.console();
    if (!finalized)
        finalizeImage(image, session.args(), console);
    const auto started = Clock::now();
    const LinkCounters before = session.loader().counters();
    std::optional<ChangedWrite> written;
    std::uint32_t from = 0;
    session.holdingTheLine([&] {
        if (!written) {
            written = sendImage(session, image, route, from, std::move(ahead));
            reportWrite(*written, image, secondsSince(started), console);
        }
        if (route.md5Comparable)
            verifyWrite(session.loader(), image, *written, console);
    });
    if (!route.md5Comparable)
        reportUnverified(route, console);
    if (session.options().onImageWritten)
        session.options().onImageWritten({image.address, image.data.size(), written->upload, written->writtenBytes,
            session.lineRate(), secondsSince(started), session.loader().counters() - before});
}

// Connect, check the chip, raise the rate, start the flasher; then each image
// planned, written and verified; then leave.
void writeAll(WriteSession& session, std::vector<PreparedImage>& images, bool finalized)
{
    session.connect();
    // Every image judged against the chip's security before any is written.
    std::vector<ImageRoute> routes;
    for (const PreparedImage& prepared : images)
        routes.push_back(routeImage(prepared.image, session.security(), session.console()));
    session.raiseRate();
    session.startFlasher();
    if (const auto flashId = session.flashId())
        checkImagesFitBoardFlash(images, *flashId);
    for (const PreparedImage& prepared : images)
        session.console().line(QStringLiteral("Flash will be erased from %1 to %2...")
                                   .arg(formatAddress(prepared.image.address), formatAddress(lastErasedByte(prepared.image))));
    for (std::size_t i = 0; i < images.size(); ++i)
        writeImage(session, images[i].image, routes[i], std::move(images[i].stream), finalized);
    session.leave();
}

} // namespace

std::vector<PreparedImage> prepareImages(const WriteFlashArgs& args, const Console& console)
{
    std::vector<PreparedImage> images = loadImages(args, flashSizeBytes(args.flash_size));
    for (PreparedImage& prepared : images)
        finalizeImage(prepared.image, args, console);
    startCompressing(images);
    return images;
}

void writeFlash(const WriteFlashArgs& args, const Console& console, const LinkOpener& openLink,
    const WriteFlashOptions& options)
{
    const std::uint32_t flashSize = flashSizeBytes(args.flash_size);
    const bool finalized = options.preparedImages != nullptr;
    std::vector<PreparedImage> images = finalized ? *options.preparedImages : loadImages(args, flashSize);
    if (!finalized)
        startCompressing(images);

    console.line(QStringLiteral("Serial port %1").arg(args.port));
    const std::unique_ptr<SerialLink> link = openLink(args.port);
    Loader loader(*link, console);
    ResetDriver reset(*link, console, options.reassertDtrAfterRts);
    WriteSession session(loader, reset, args, flashSize, console, options);
    try {
        writeAll(session, images, finalized);
    } catch (const ChipSilent& silent) {
        // Silence says nothing of the line: no word of the cable.
        throw ChipSilent(loader.problems().annotate(silent.message()), silent.evidence());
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
