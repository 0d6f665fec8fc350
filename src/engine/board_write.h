#pragma once

#include "base/console.h"
#include "base/write_flash_args.h"
#include "link/serial_link.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

// An image as a board's record names it.
struct ImageSummary {
    QString path;
    std::uint32_t address = 0;
    qsizetype size = 0;
    QByteArray md5Hex;
};

// What a board's write tells as each of its images is verified.
struct ImageVerified {
    std::uint32_t address = 0;
    qsizetype writtenBytes = 0; // 0 when the flash held the image already
    std::uint32_t baud = 0;     // the line rate it went at
};

// One write-flash for many boards: the images are read, checked and their
// compression started once; each board's run then shares them and may be on
// a thread of its own.
class BoardWrite {
public:
    // Nothing prepared: run() has nothing to write with.
    BoardWrite() = default;
    // Throws the fatal error a write-flash of `args` would for its images;
    // the images' header lines go to `console`.
    BoardWrite(const WriteFlashArgs& args, const Console& console);

    std::vector<ImageSummary> images() const;

    // The write-flash on `port`, opened through `open`. Throws as write-flash
    // does.
    void run(const QString& port, const Console& console, const LinkOpener& open,
        const std::function<void(const ImageVerified&)>& onVerified = {}) const;

private:
    struct Prepared;
    std::shared_ptr<const Prepared> _prepared;
};

} // namespace engine
