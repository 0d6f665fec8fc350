#pragma once

#include "base/console.h"
#include "write/image.h"

#include <cstdint>

namespace engine {

// The "Writing at 0x...  (NN %)" line of one image's upload: a new line only
// when the percentage moves, and always at the end.
class WriteProgress {
public:
    WriteProgress(const Console& console, const FlashImage& image)
        : _console(console)
        , _image(image)
    {
    }

    // `done`: bytes of the image written so far.
    void show(std::uint32_t done)
    {
        const auto total = static_cast<std::uint64_t>(_image.data.size());
        const int percent = static_cast<int>(100 * static_cast<std::uint64_t>(done) / total);
        if (percent == _lastPercent && done != total)
            return;
        _lastPercent = percent;
        _console.progress(QStringLiteral("Writing at %1...").arg(formatAddress(_image.address + done)), percent);
    }

private:
    const Console& _console;
    const FlashImage& _image;
    int _lastPercent = -1;
};

} // namespace engine
