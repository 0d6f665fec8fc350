#pragma once

#include "base/console.h"
#include "loader/loader.h"
#include "stub_image.h"

#include <cstdint>
#include <optional>

namespace engine {

// What our RAM flasher says when it starts (stub/PROTOCOL.md, "Start").
struct StubGreeting {
    std::uint32_t version = 0;
    std::uint32_t maxBlock = 0;
    std::uint32_t link = 0;
};

struct StubStart {
    enum class Outcome {
        Running,     // the flasher answers; `greeting` holds what it said
        RomLoader,   // it never ran, the ROM loader still answers
        Unreachable, // something runs that answers nothing: only a reset helps
    } outcome = Outcome::RomLoader;
    StubGreeting greeting;
    QString problem; // why it is not running
    // The upload itself failed (a lost reply, a refused block), as a line
    // that garbles makes it fail: at a lower rate it may go through.
    bool uploadFailed = false;
};

// Uploads the flasher's segments with MEM_BEGIN/MEM_DATA in 0x1800-byte
// blocks, starts it with MEM_END and waits for its greeting. A lost MEM_END
// reply is no failure: the greeting decides. Throws only when the chip stops
// answering altogether during the upload.
StubStart startStub(Loader& loader, const stub::Image& image, const Console& console);

// The greeting's frame, or nothing if `frame` is something else.
std::optional<StubGreeting> parseGreeting(const QByteArray& frame);

} // namespace engine
