#include "write_flash.h"

#include "changed_write.h"
#include "chip.h"
#include "connect.h"
#include "errors.h"
#include "esp32c3.h"
#include "image.h"
#include "stub_loader.h"

#include <chrono>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBootBaud = 115200;
constexpr auto kAfterBaudChange = 50ms;
constexpr int kResyncTries = 3;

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

// The ROM answers at the old rate, then sends an empty frame; both ends then
// switch. A lost answer leaves the chip's rate unknown, so a SYNC at the new
// rate decides; a probe at the old rate would only be noise to a chip that
// switched, so the answer gets the short wait a probe would.
void changeBaudRate(Loader& loader, std::uint32_t baud, const Console& console)
{
    const auto answerWait = replytime::firstProbe(replytime::quick(), replytime::lineTime(64, kBootBaud));
    const auto reply = loader.exchange(Op::ChangeBaudrate, protocol::words({baud, 0}), answerWait);
    if (reply && !reply->ok())
        throw FatalError(QStringLiteral("Failed to change baud rate to %1 %2").arg(baud).arg(protocol::describeFailure(*reply)));
    console.line(QStringLiteral("Changing baud rate to %1").arg(baud));
    loader.setBaudRate(baud);
    loader.link().pause(kAfterBaudChange);
    loader.discardInput();
    if (!reply) {
        loader.problems().note(QStringLiteral("no reply to CHANGE_BAUDRATE"));
        console.detail(QStringLiteral("No reply to CHANGE_BAUDRATE within %1 ms; checking the new rate with SYNC.").arg(answerWait.count()));
        bool synced = false;
        for (int attempt = 0; attempt < kResyncTries && !synced; ++attempt)
            synced = loader.sync();
        if (!synced)
            throw FatalError(QStringLiteral("Failed to change baud rate to %1: The chip stopped responding.").arg(baud));
    }
    console.detail(QStringLiteral("Host and chip now at %1 baud.").arg(baud));
    console.line(QStringLiteral("Changed."));
}

// The chip's own USB port has no line rate: CHANGE_BAUDRATE would change
// nothing there.
void raiseLineRate(Loader& loader, const WriteFlashArgs& args, const Console& console)
{
    if (args.baud <= kBootBaud)
        return;
    if (loader.link().isUsbSerialJtag()) {
        console.detail(QStringLiteral("USB-Serial/JTAG has no baud rate: leaving it as it is (no CHANGE_BAUDRATE)."));
        return;
    }
    changeBaudRate(loader, args.baud, console);
}

// Our RAM flasher where it starts; the ROM loader otherwise, in the same run.
// A flasher that started but does not answer holds the chip until a reset.
UploadSettings chooseFlasher(Loader& loader, ResetDriver& reset, const WriteFlashArgs& args, const Console& console,
    const WriteFlashOptions& options)
{
    UploadSettings settings = options.upload;
    const auto started = Clock::now();
    const LinkCounters before = loader.counters();
    const StubStart start = startStub(loader, options.flasherImage ? *options.flasherImage : stub::flasherImage(), console);
    if (options.onFlasherStarted)
        options.onFlasherStarted({start.outcome == StubStart::Outcome::Running,
            std::chrono::duration<double>(Clock::now() - started).count(), loader.counters() - before});
    switch (start.outcome) {
    case StubStart::Outcome::Running:
        settings.flasher = Flasher::Stub;
        settings.blockSize = start.greeting.maxBlock;
        return settings;
    case StubStart::Outcome::RomLoader:
        loader.problems().note(start.problem);
        console.line(QStringLiteral("Stub did not start (%1); going on with the ROM loader.").arg(start.problem));
        loader.discardInput();
        return settings;
    case StubStart::Outcome::Unreachable:
        break;
    }
    loader.problems().note(start.problem);
    const bool usb = loader.link().isUsbSerialJtag();
    console.line(QStringLiteral("Stub did not start (%1); resetting the chip%2 to finish through its ROM loader.")
                     .arg(start.problem, usb ? QStringLiteral(" over USB-Serial/JTAG") : QString()));
    loader.setBaudRate(kBootBaud);
    try {
        connectToChip(loader, reset, args.before, console);
    } catch (const FatalError& error) {
        throw FatalError(QStringLiteral("The stub did not start, and the chip could not be brought back to its ROM loader:\n%1").arg(error.message()));
    }
    // A fresh ROM loader: which watchdogs a chip reset leaves running is not
    // known, so the same as after the first connect.
    if (usb)
        disableUsbWatchdogs(loader);
    raiseLineRate(loader, args, console);
    return settings;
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

void verifyMd5(Loader& loader, const FlashImage& image, const Console& console)
{
    const auto size = static_cast<std::uint32_t>(image.data.size());
    const auto reply = loader.request(Op::SpiFlashMd5, protocol::words({image.address, size, 0, 0}),
        QStringLiteral("compute MD5 of flash region"), replytime::md5(size));
    const QByteArray flashMd5 = reply.payload.left(32).toLower();
    if (flashMd5 != image.md5Hex)
        throw FatalError(QStringLiteral("MD5 of file does not match data in flash!\nFile  md5: %1\nFlash md5: %2")
                             .arg(QString::fromLatin1(image.md5Hex), QString::fromLatin1(flashMd5)));
    console.line(QStringLiteral("Hash of data verified."));
}

void writeImage(Loader& loader, FlashImage& image, std::unique_ptr<DeflateStream> ahead, const WriteFlashArgs& args,
    const Console& console, const UploadSettings& upload, const WriteFlashOptions& options)
{
    finalizeImage(image, args, console);
    const auto started = Clock::now();
    const LinkCounters before = loader.counters();
    ImageWriteStats stats;
    const ChangedWrite written = args.noSkip
        ? ChangedWrite{uploadCompressed(loader, image, upload, console, std::move(ahead)), image.data.size()}
        : writeChangedRegions(loader, image, upload, console, std::move(ahead));
    stats.upload = written.upload;
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    console.line(QStringLiteral("Wrote %1 bytes (%2 compressed) at %3 in %4 seconds (effective %5 kbit/s)...")
                     .arg(written.writtenBytes)
                     .arg(stats.upload.compressedSize)
                     .arg(formatAddress(image.address))
                     .arg(writeSeconds, 0, 'f', 1)
                     .arg(static_cast<double>(written.writtenBytes) * 8.0 / 1000.0 / std::max(writeSeconds, 1e-6), 0, 'f', 1));
    // With nothing written, the chip's digests of every region of the image
    // just matched: asking again would hash the same flash once more.
    if (written.writtenBytes > 0)
        verifyMd5(loader, image, console);
    else
        console.line(QStringLiteral("Hash of data verified."));
    stats.address = image.address;
    stats.size = image.data.size();
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stats.wire = loader.counters() - before;
    if (options.onImageWritten)
        options.onImageWritten(stats);
}

void runSession(Loader& loader, SerialLink& link, const WriteFlashArgs& args, std::vector<FlashImage>& images,
    std::vector<std::unique_ptr<DeflateStream>>& streams, std::uint32_t flashSize, const Console& console,
    const WriteFlashOptions& options)
{
    ResetDriver reset(link, console, options.reassertDtrAfterRts);
    connectToChip(loader, reset, args.before, console);
    checkChip(loader, args.chip, console);
    if (link.isUsbSerialJtag())
        disableUsbWatchdogs(loader);
    raiseLineRate(loader, args, console);
    const UploadSettings upload = args.noStub ? options.upload : chooseFlasher(loader, reset, args, console, options);
    attachFlash(loader, flashSize, args, console);

    for (const FlashImage& image : images)
        console.line(QStringLiteral("Flash will be erased from %1 to %2...").arg(formatAddress(image.address), formatAddress(lastErasedByte(image))));
    for (std::size_t i = 0; i < images.size(); ++i)
        writeImage(loader, images[i], std::move(streams[i]), args, console, upload, options);

    console.line(QString());
    console.line(QStringLiteral("Leaving..."));
    if (args.after == AfterWrite::HardReset) {
        console.line(QStringLiteral("Hard resetting via RTS pin..."));
        reset.hardReset();
    } else {
        console.line(QStringLiteral("Staying in bootloader."));
    }
}

} // namespace

void writeFlash(const WriteFlashArgs& args, const Console& console, const LinkOpener& openLink,
    const WriteFlashOptions& options)
{
    const std::uint32_t flashSize = flashSizeBytes(args.flash_size);
    std::vector<FlashImage> images;
    for (const ImageArg& argument : args.images) {
        images.push_back(loadImage(argument));
        alignImage(images.back());
        checkFits(images.back(), flashSize);
    }
    // Compressing starts now and runs while the chip is connected and set
    // up; a header patched later makes its own stream.
    std::vector<std::unique_ptr<DeflateStream>> streams;
    for (const FlashImage& image : images)
        streams.push_back(std::make_unique<DeflateStream>(image.data));

    console.line(QStringLiteral("Serial port %1").arg(args.port));
    const std::unique_ptr<SerialLink> link = openLink(args.port);
    Loader loader(*link, console);
    try {
        runSession(loader, *link, args, images, streams, flashSize, console, options);
    } catch (const FatalError& error) {
        throw FatalError(loader.problems().annotate(error.message()));
    }
}

} // namespace engine
