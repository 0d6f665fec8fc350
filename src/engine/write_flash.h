#pragma once

#include "args.h"
#include "console.h"
#include "deflate_upload.h"
#include "loader.h"
#include "reset.h"
#include "serial_link.h"

#include <functional>

namespace engine {

// How one image went, for diagnostics and the benchmark.
struct ImageWriteStats {
    std::uint32_t address = 0;
    qsizetype size = 0;
    UploadResult upload;
    double seconds = 0; // compression, BEGINs, blocks and the MD5 check
    LinkCounters wire;  // bytes and commands of that span
};

// Knobs below the command line.
struct WriteFlashOptions {
    UploadSettings upload;
    bool reassertDtrAfterRts = ResetDriver::kReassertDtrByDefault;
    std::function<void(const ImageWriteStats&)> onImageWritten;
};

// The write-flash command: connect, check the chip, raise the baud rate,
// attach the flash, write and verify every image, reset.
void writeFlash(const WriteFlashArgs& args, const Console& console, const LinkOpener& openLink,
    const WriteFlashOptions& options = {});

} // namespace engine
