/*
 * Copies the flasher image's text and data segments into byte vectors and returns them with the
 * entry point as one loaded program.
 */
#include "esp32c3sim/flasher/committed_stub.h"

#include "stub_image.h"

namespace esp32c3sim {

std::optional<LoadedProgram> committedStubImage()
{
    const ::stub::Image& image = ::stub::flasherImage();
    const auto segment = [](const ::stub::Segment& part) {
        return RamSegment{part.address, std::vector<std::uint8_t>(part.bytes.begin(), part.bytes.end())};
    };
    return LoadedProgram({segment(image.text), segment(image.data)}, image.entry);
}

} // namespace esp32c3sim
