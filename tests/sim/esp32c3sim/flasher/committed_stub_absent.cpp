#include "esp32c3sim/flasher/committed_stub.h"

namespace esp32c3sim {

// Built without stub/: no upload is recognised as our RAM flasher.
std::optional<LoadedProgram> committedStubImage()
{
    return std::nullopt;
}

} // namespace esp32c3sim
