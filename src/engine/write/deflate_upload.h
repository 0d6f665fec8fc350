#pragma once

#include "base/console.h"
#include "base/errors.h"
#include "loader/loader.h"
#include "write/deflate_stream.h"
#include "write/image.h"
#include "write/line_watch.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

// Who takes the compressed blocks: the ROM loader, or our RAM flasher
// (stub/PROTOCOL.md), which acknowledges a block on receipt, works on it
// while the next one arrives, takes a repeated block again and tells how much
// is written for good.
enum class Flasher { Rom, Stub };

struct UploadSettings {
    Flasher flasher = Flasher::Rom;
    // The compressed block size to ask for first.
    std::uint32_t blockSize = 0x1800;
    // New BEGINs after a lost reply or a refused block before giving up.
    int maxRecoveries = 3;
    // Times one block that got no reply at all is sent again to our flasher
    // before a new BEGIN; blocks it refused as mangled are the watch's.
    int maxResends = 3;
    // What the blocks our flasher gets mangled say of the line, kept across
    // uploads at different rates by the session; an upload without one
    // watches alone, as at the lowest rate.
    LineWatch* lineWatch = nullptr;
    // Takes the line a rate lower in the middle of a write to our flasher,
    // which keeps the write open meanwhile (`problem` says why). False when
    // there is no lower rate or the chip was not reached: the upload then
    // stops, stalled, for the session to deal with. Unset: no step-down
    // from inside the upload.
    std::function<bool(const QString& problem)> stepRateDown;
};

struct UploadResult {
    qsizetype compressedSize = 0; // of the first, whole-image stream
    std::uint32_t blockSize = 0;  // what the chip took (the largest, with our flasher)
    int recoveries = 0;
    int resends = 0;
};

// The recoveries at this line rate ran out; the image is written for good
// up to `resumeOffset` (from its start), where a write may go on.
class UploadStalled : public LineFailure {
public:
    UploadStalled(const QString& message, std::uint32_t resumeOffset, const UploadResult& soFar)
        : LineFailure(message)
        , resumeOffset(resumeOffset)
        , soFar(soFar)
    {
    }
    std::uint32_t resumeOffset = 0;
    UploadResult soFar;
};

// Writes one prepared image with FLASH_DEFL_BEGIN/DATA. Through the ROM a
// block refused or not acknowledged is never sent again (its sequence number
// may be used up): the rest of the image goes again under a new BEGIN, as a
// fresh stream, from a sector the ROM has certainly written up to. Our flasher
// gets a block whose acknowledgement was lost, or that it refused unapplied,
// once more; after any other error the new BEGIN starts at the sector its
// confirmed count reaches. `from` skips the part of the image written
// already. Blocks go out as the compressor makes them. `ahead`, a stream
// started earlier (maybe shared with runs on other boards), is taken when it
// compresses exactly the bytes to write.
UploadResult uploadCompressed(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console, std::uint32_t from = 0, std::shared_ptr<DeflateStream> ahead = nullptr);

} // namespace engine
