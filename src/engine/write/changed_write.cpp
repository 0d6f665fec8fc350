/*
 * Brings flash in line with an image by writing only what differs. The chip's MD5 answers drive
 * planWrite, and each range it returns goes through uploadCompressed as a small image of its own.
 * The ranges run one after another and their results gather in one ChangedWrite.
 */
#include "write/changed_write.h"

#include "write/write_plan.h"

namespace engine {

ChangedWrite writeChangedRegions(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console, std::shared_ptr<DeflateStream> ahead)
{
    const FlashDigest flashDigest = [&loader](std::uint32_t address, std::uint32_t size) {
        const auto reply = loader.request(protocol::Op::SpiFlashMd5, protocol::words({address, size, 0, 0}),
            QStringLiteral("compute MD5 of flash region"), replytime::md5(size));
        // An MD5 in hex is 32 characters; lower-casing keeps the case of the digits from counting
        // as a difference.
        return reply.payload.left(32).toLower();
    };
    const WritePlan plan = planWrite(image.data, image.address, flashDigest);
    // A part of the image is a stream of its own: the one made ahead would
    // only take the processor from it.
    if (plan.ranges.size() != 1 || static_cast<qsizetype>(plan.ranges.front().size) != image.data.size())
        ahead.reset();
    console.line(QStringLiteral("Skipped %1 of %2 bytes already in flash.").arg(plan.skippedBytes).arg(image.data.size()));

    ChangedWrite result;
    result.upload.blockSize = settings.blockSize;
    for (const WriteRange& range : plan.ranges) {
        FlashImage part;
        part.path = image.path;
        part.address = image.address + range.offset;
        part.data = image.data.mid(range.offset, range.size);
        part.fileLength = part.data.size();
        console.detail(QStringLiteral("Writing the %1 bytes at %2 that differ.").arg(range.size).arg(formatAddress(part.address)));
        // `ahead` outlives the check above only when there is a single range, so no later pass
        // needs what this one moves away.
        const UploadResult upload = uploadCompressed(loader, part, settings, console, 0, std::move(ahead));
        result.upload.compressedSize += upload.compressedSize;
        // Not a sum: the last range's size stands, or the settings' size when nothing was written.
        result.upload.blockSize = upload.blockSize;
        result.upload.recoveries += upload.recoveries;
        result.upload.resends += upload.resends;
        result.writtenBytes += part.data.size();
    }
    // No upload ran to show progress, so the 100 percent comes from here.
    if (plan.ranges.empty())
        console.progress(QStringLiteral("Writing at %1...").arg(formatAddress(image.address + static_cast<std::uint32_t>(image.data.size()))), 100);
    return result;
}

} // namespace engine
