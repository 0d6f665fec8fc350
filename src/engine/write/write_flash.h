#pragma once

#include "base/console.h"
#include "base/write_flash_args.h"
#include "link/reset.h"
#include "link/serial_link.h"
#include "loader/loader.h"
#include "stub_image.h"
#include "write/deflate_upload.h"

#include <functional>
#include <memory>
#include <vector>

namespace engine {

// How one image went, for diagnostics and the benchmark.
struct ImageWriteStats {
    std::uint32_t address = 0;
    qsizetype size = 0;
    UploadResult upload;
    qsizetype writtenBytes = 0; // 0 when the flash held all of it already
    std::uint32_t baud = 0;     // the line rate it went at (the requested one over USB-Serial/JTAG)
    double seconds = 0; // BEGINs, blocks (and any wait for the compressor) and the MD5 check
    LinkCounters wire;  // bytes and commands of that span
};

// How our RAM flasher came up, for diagnostics and the benchmark.
struct FlasherStats {
    bool running = false;
    double uploadSeconds = 0; // MEM_BEGIN to the greeting
    LinkCounters wire;
};

// An image read, checked to fit, finalized and with its compressed stream
// started: made once for runs on several boards at once.
struct PreparedImage {
    FlashImage image;
    std::shared_ptr<DeflateStream> stream;
};

// Knobs below the command line.
struct WriteFlashOptions {
    UploadSettings upload;
    // The RAM flasher to upload; the committed build of stub/ when null.
    const stub::Image* flasherImage = nullptr;
    std::function<void(const FlasherStats&)> onFlasherStarted;
    bool reassertDtrAfterRts = ResetDriver::kReassertDtrByDefault;
    std::function<void(const ImageWriteStats&)> onImageWritten;
    // The images of the arguments, made by prepareImages(); read from the
    // files otherwise.
    const std::vector<PreparedImage>* preparedImages = nullptr;
};

// Reads every image of the arguments, checks it fits and finalizes it (the
// header lines go to `console`), then starts compressing them. Throws the
// fatal error a write-flash of the same arguments would.
std::vector<PreparedImage> prepareImages(const WriteFlashArgs& args, const Console& console);

// The write-flash command: connect, check the chip, raise the baud rate,
// attach the flash, write and verify every image, reset.
void writeFlash(const WriteFlashArgs& args, const Console& console, const LinkOpener& openLink,
    const WriteFlashOptions& options = {});

} // namespace engine
