// libFuzzer target: bytes from the line through the SLIP decoder and the
// reply parser, as the engine reads a chip's answers.

#include "link/slip.h"
#include "loader/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so frames get split at every point.
    const std::size_t chunk = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    engine::slip::Decoder decoder;
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; at < stream.size(); at += static_cast<qsizetype>(chunk))
        decoder.feed(stream.mid(at, static_cast<qsizetype>(chunk)), frames);

    for (const QByteArray& frame : frames) {
        check(!frame.isEmpty() && frame.size() <= engine::slip::Decoder::kMaxFrame);
        // A frame survives a round trip through the encoder.
        engine::slip::Decoder again;
        std::vector<QByteArray> roundTrip;
        again.feed(engine::slip::encode(frame), roundTrip);
        check(roundTrip.size() == 1 && roundTrip.front() == frame);

        if (const auto reply = engine::protocol::parseReply(frame)) {
            check(reply->statusBytes.size() == engine::protocol::kRomStatusBytes);
            check(reply->payload.size() + engine::protocol::kRomStatusBytes + 8 == frame.size());
            check(reply->ok() == (frame.at(frame.size() - 4) == 0));
            check(!engine::protocol::describeFailure(*reply).isEmpty());
        }
    }
    return 0;
}
