#include "write_flash.h"

#include "changed_write.h"
#include "chip.h"
#include "connect.h"
#include "errors.h"
#include "esp32c3.h"
#include "image.h"
#include "line_rate.h"
#include "stub_loader.h"

#include <chrono>

namespace engine {

using protocol::Op;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRomRepliesPerSync = 8;
// A stub upload that failed at a rate above the lowest gets one more try
// there before the rate steps down.
constexpr int kStubUploadsPerRate = 2;
constexpr int kMd5Asks = 3;

// The ROM erases whole sectors.
std::uint32_t lastErasedByte(const FlashImage& image)
{
    const auto size = static_cast<std::uint32_t>(image.data.size());
    return image.address + (size + esp32c3::kSectorSize - 1) / esp32c3::kSectorSize * esp32c3::kSectorSize - 1;
}

LinkCounters operator-(const LinkCounters& after, const LinkCounters& before)
{
    return {after.bytesWritten - before.bytesWritten, after.bytesRead - before.bytesRead, after.commands - before.commands};
}

// One connection to the chip and what is set up on it. When the line fails
// at a rate it steps down; when the chip cannot be reached to be told, a
// reset brings back its ROM loader and what the reset undid is set up again.
class Session {
public:
    Session(Loader& loader, ResetDriver& reset, const WriteFlashArgs& args, std::uint32_t flashSize, const Console& console,
        const WriteFlashOptions& options)
        : loader(loader)
        , reset(reset)
        , rate(loader, args.baud, console)
        , args(args)
        , flashSize(flashSize)
        , console(console)
        , options(options)
    {
    }

    Loader& loader;
    ResetDriver& reset;
    LineRate rate;
    const WriteFlashArgs& args;
    const std::uint32_t flashSize;
    const Console& console;
    const WriteFlashOptions& options;
    UploadSettings upload;
    Flasher answering = Flasher::Rom; // who takes commands now
    // Undone by a reset; our flasher, once up, is not uploaded again.
    bool flasherChosen = false;
    bool flashAttached = false;
};

void reachChip(Session& session);

void resetIntoRomLoader(Session& session, const QString& context)
{
    session.flasherChosen = false;
    session.flashAttached = false;
    session.answering = Flasher::Rom;
    session.loader.setRepliesPerSync(kRomRepliesPerSync);
    session.rate.backToBootRate();
    try {
        connectToChip(session.loader, session.reset, session.args.before, session.console);
    } catch (const FatalError& error) {
        const QString noLines = session.reset.linesFailed()
            ? QStringLiteral("\nThe port has no modem lines to reset the chip with: unplug the board and plug it in again.")
            : QString();
        throw FatalError(QStringLiteral("%1:\n%2%3").arg(context, error.message(), noLines));
    }
    // A fresh ROM loader: which watchdogs a chip reset leaves running is not
    // known, so the same as after the first connect.
    if (session.loader.link().isUsbSerialJtag())
        disableUsbWatchdogs(session.loader);
    reachChip(session);
}

// From the boot rate up to the fastest rate that holds. Each reset gives up
// the rate that lost the chip, so this ends. The chip's own USB port has no
// line rate: CHANGE_BAUDRATE would change nothing there.
void reachChip(Session& session)
{
    if (session.loader.link().isUsbSerialJtag()) {
        if (session.args.baud > LineRate::kBootBaud)
            session.console.detail(QStringLiteral("USB-Serial/JTAG has no baud rate: leaving it as it is (no CHANGE_BAUDRATE)."));
        return;
    }
    if (!session.rate.raise(Flasher::Rom))
        resetIntoRomLoader(session,
            QStringLiteral("The chip stopped answering while the line rate changed, and could not be brought back to its ROM loader"));
}

// Our RAM flasher where it starts; the ROM loader otherwise, in the same run.
// A flasher that started but does not answer holds the chip until a reset.
UploadSettings chooseFlasher(Session& session)
{
    Loader& loader = session.loader;
    const WriteFlashOptions& options = session.options;
    UploadSettings settings = options.upload;
    for (int upload = 1;; ++upload) {
        const auto started = Clock::now();
        const LinkCounters before = loader.counters();
        const StubStart start = startStub(loader, options.flasherImage ? *options.flasherImage : stub::flasherImage(), session.console);
        if (options.onFlasherStarted)
            options.onFlasherStarted({start.outcome == StubStart::Outcome::Running,
                std::chrono::duration<double>(Clock::now() - started).count(), loader.counters() - before});
        if (start.outcome == StubStart::Outcome::Running) {
            session.answering = Flasher::Stub;
            settings.flasher = Flasher::Stub;
            settings.blockSize = start.greeting.maxBlock;
            return settings;
        }
        loader.problems().note(start.problem);
        if (start.outcome == StubStart::Outcome::Unreachable) {
            session.console.line(QStringLiteral("Stub did not start (%1); resetting the chip%2 to finish through its ROM loader.")
                                     .arg(start.problem,
                                         loader.link().isUsbSerialJtag() ? QStringLiteral(" over USB-Serial/JTAG") : QString()));
            resetIntoRomLoader(session, QStringLiteral("The stub did not start, and the chip could not be brought back to its ROM loader"));
            return settings;
        }
        loader.discardInput();
        if (start.uploadFailed && !session.rate.atBottom()) {
            if (upload >= kStubUploadsPerRate)
                throw LineFailure(QStringLiteral("Stub did not start (%1)").arg(start.problem));
            session.console.line(QStringLiteral("Stub did not start (%1); uploading it again.").arg(start.problem));
            continue;
        }
        session.console.line(QStringLiteral("Stub did not start (%1); going on with the ROM loader.").arg(start.problem));
        return settings;
    }
}

void attachFlash(Loader& loader, std::uint32_t flashSize, const WriteFlashArgs& args, const Console& console)
{
    console.line(QStringLiteral("Enabling default SPI flash mode..."));
    loader.request(Op::SpiAttach, protocol::words({0, 0}), QStringLiteral("attach SPI flash"));
    console.line(QStringLiteral("Configuring flash size..."));
    if (args.flash_size == QStringLiteral("keep"))
        console.line(QStringLiteral("Note: In case of failure, please set a specific flash size."));
    loader.request(Op::SpiSetParams, protocol::words({0, flashSize, 0x10000, 0x1000, 0x100, 0xFFFF}),
        QStringLiteral("set SPI flash parameters"));
}

void prepareWriter(Session& session)
{
    if (!session.flasherChosen) {
        session.upload = session.args.noStub ? session.options.upload : chooseFlasher(session);
        session.flasherChosen = true;
    }
    if (!session.flashAttached) {
        attachFlash(session.loader, session.flashSize, session.args, session.console);
        session.flashAttached = true;
    }
}

// Runs `work` with the flasher set up. When the line fails beyond what the
// work's own recovery absorbs, the rate steps down and the work runs again;
// at the lowest rate the failure is the run's.
template <typename Work>
void holdingTheLine(Session& session, const Work& work)
{
    for (;;) {
        try {
            prepareWriter(session);
            work();
            return;
        } catch (const LineFailure& failure) {
            if (session.rate.atBottom())
                throw;
            const std::uint32_t failedRate = session.rate.current();
            if (!session.rate.stepDown(failure.message(), session.answering))
                resetIntoRomLoader(session,
                    QStringLiteral("The line failed at %1 baud (%2), and the chip could not be brought back to its ROM loader")
                        .arg(failedRate)
                        .arg(failure.message()));
        }
    }
}

// A reply spoilt on the line can show a wrong digest, never the right one: a
// digest that differs counts once the chip gives it twice.
void verifyMd5(Loader& loader, const FlashImage& image, const Console& console)
{
    const auto size = static_cast<std::uint32_t>(image.data.size());
    QByteArray earlier;
    for (int ask = 1;; ++ask) {
        const auto reply = loader.request(Op::SpiFlashMd5, protocol::words({image.address, size, 0, 0}),
            QStringLiteral("compute MD5 of flash region"), replytime::md5(size));
        const QByteArray flashMd5 = reply.payload.left(32).toLower();
        if (flashMd5 == image.md5Hex) {
            console.line(QStringLiteral("Hash of data verified."));
            return;
        }
        if (flashMd5 == earlier)
            throw FatalError(QStringLiteral("MD5 of file does not match data in flash!\nFile  md5: %1\nFlash md5: %2")
                                 .arg(QString::fromLatin1(image.md5Hex), QString::fromLatin1(flashMd5)));
        if (ask == kMd5Asks)
            throw LineFailure(QStringLiteral("The flash's MD5 came back different each of %1 times, never the file's.").arg(kMd5Asks));
        console.detail(QStringLiteral("The flash's MD5 %1 is not the file's; asking again.").arg(QString::fromLatin1(flashMd5)));
        earlier = flashMd5;
    }
}

// Writes what the flash does not hold yet. Without the region digests, a
// write cut short at one rate goes on from where it was written for good.
// `ahead`, the image's stream started early, serves the first attempt.
ChangedWrite writeOnce(Session& session, const FlashImage& image, std::uint32_t& from, std::shared_ptr<DeflateStream> ahead)
{
    if (!session.args.noSkip)
        return writeChangedRegions(session.loader, image, session.upload, session.console, std::move(ahead));
    try {
        const UploadResult upload
            = uploadCompressed(session.loader, image, session.upload, session.console, from, std::move(ahead));
        return {upload, image.data.size()}; // all of it, in one go or in parts
    } catch (const UploadStalled& stalled) {
        from = stalled.resumeOffset;
        throw;
    }
}

void writeImage(Session& session, FlashImage& image, std::shared_ptr<DeflateStream> ahead, bool finalized)
{
    const Console& console = session.console;
    if (!finalized)
        finalizeImage(image, session.args, console);
    const auto started = Clock::now();
    const LinkCounters before = session.loader.counters();
    ChangedWrite written;
    bool writeDone = false;
    std::uint32_t from = 0;
    holdingTheLine(session, [&] {
        if (!writeDone) {
            written = writeOnce(session, image, from, std::move(ahead));
            writeDone = true;
            const double writeSeconds = std::chrono::duration<double>(Clock::now() - started).count();
            console.line(QStringLiteral("Wrote %1 bytes (%2 compressed) at %3 in %4 seconds (effective %5 kbit/s)...")
                             .arg(written.writtenBytes)
                             .arg(written.upload.compressedSize)
                             .arg(formatAddress(image.address))
                             .arg(writeSeconds, 0, 'f', 1)
                             .arg(static_cast<double>(written.writtenBytes) * 8.0 / 1000.0 / std::max(writeSeconds, 1e-6), 0, 'f', 1));
        }
        // With nothing written, the chip's digests of every region of the
        // image just matched: asking again would hash the same flash once more.
        if (written.writtenBytes > 0)
            verifyMd5(session.loader, image, console);
        else
            console.line(QStringLiteral("Hash of data verified."));
    });
    ImageWriteStats stats;
    stats.upload = written.upload;
    stats.writtenBytes = written.writtenBytes;
    stats.baud = session.loader.link().isUsbSerialJtag() ? session.args.baud : session.rate.current();
    stats.address = image.address;
    stats.size = image.data.size();
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stats.wire = session.loader.counters() - before;
    if (session.options.onImageWritten)
        session.options.onImageWritten(stats);
}

void writeInSession(Session& session, std::vector<PreparedImage>& images, bool finalized)
{
    Loader& loader = session.loader;
    const WriteFlashArgs& args = session.args;
    const Console& console = session.console;
    ResetDriver& reset = session.reset;
    SerialLink& link = loader.link();
    connectToChip(loader, reset, args.before, console);
    checkChip(loader, args.chip, console);
    if (link.isUsbSerialJtag())
        disableUsbWatchdogs(loader);
    reachChip(session);
    holdingTheLine(session, [] {});

    for (const PreparedImage& prepared : images)
        console.line(QStringLiteral("Flash will be erased from %1 to %2...")
                         .arg(formatAddress(prepared.image.address), formatAddress(lastErasedByte(prepared.image))));
    for (PreparedImage& prepared : images)
        writeImage(session, prepared.image, std::move(prepared.stream), finalized);

    console.line(QString());
    console.line(QStringLiteral("Leaving..."));
    if (args.after == AfterWrite::HardReset) {
        console.line(QStringLiteral("Hard resetting via RTS pin..."));
        reset.hardReset();
    } else {
        console.line(QStringLiteral("Staying in bootloader."));
    }
}

void runSession(Loader& loader, SerialLink& link, const WriteFlashArgs& args, std::vector<PreparedImage>& images,
    bool finalized, std::uint32_t flashSize, const Console& console, const WriteFlashOptions& options)
{
    ResetDriver reset(link, console, options.reassertDtrAfterRts);
    Session session(loader, reset, args, flashSize, console, options);
    try {
        writeInSession(session, images, finalized);
    } catch (const FatalError& error) {
        // Whatever ended the run, a line that garbled on the way is part of why.
        const QString trouble = session.rate.lineTrouble();
        if (trouble.isEmpty() || error.message().contains(trouble))
            throw;
        throw FatalError(QStringLiteral("%1\nBefore that: %2. Check the cable, the USB hub and the serial adapter.").arg(error.message(), trouble));
    }
}

std::vector<PreparedImage> readImages(const WriteFlashArgs& args, std::uint32_t flashSize)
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

void startCompressing(std::vector<PreparedImage>& images)
{
    for (PreparedImage& prepared : images)
        prepared.stream = std::make_shared<DeflateStream>(prepared.image.data);
}

} // namespace

std::vector<PreparedImage> prepareImages(const WriteFlashArgs& args, const Console& console)
{
    std::vector<PreparedImage> images = readImages(args, flashSizeBytes(args.flash_size));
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
    // Compressing starts now and runs while the chip is connected and set
    // up; a header patched later makes its own stream.
    std::vector<PreparedImage> images = finalized ? *options.preparedImages : readImages(args, flashSize);
    if (!finalized)
        startCompressing(images);

    console.line(QStringLiteral("Serial port %1").arg(args.port));
    const std::unique_ptr<SerialLink> link = openLink(args.port);
    Loader loader(*link, console);
    try {
        runSession(loader, *link, args, images, finalized, flashSize, console, options);
    } catch (const FatalError& error) {
        throw FatalError(loader.problems().annotate(error.message()));
    }
}

} // namespace engine
