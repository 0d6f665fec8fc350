/*
 * Inflates a zlib stream that arrives in pieces and hands the output to a sink in chunks of at
 * most 64 KiB. The zlib state lives as long as the object, so feeds must come in stream order;
 * once the stream has ended, only empty input is accepted.
 */
#include "esp32c3sim/flash/inflater.h"

#include <stdexcept>

#define ZLIB_CONST
#include <zlib.h>

namespace esp32c3sim {

struct Inflater::Stream {
    z_stream z{};
};

namespace {
constexpr std::size_t kOutputChunk = 64 * 1024;
}

Inflater::Inflater()
    : stream_(std::make_unique<Stream>())
    , output_(kOutputChunk)
{
    if (inflateInit(&stream_->z) != Z_OK)
        throw std::runtime_error("zlib inflateInit failed");
}

Inflater::~Inflater()
{
    // The z_stream holds memory that zlib allocated itself, which freeing the Stream would not
    // release.
    inflateEnd(&stream_->z);
}

Inflater::Result Inflater::feed(std::span<const std::uint8_t> input, const Sink& sink)
{
    z_stream& z = stream_->z;
    if (finished_)
        return input.empty() ? Result::Ok : Result::CorruptStream;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        z.next_out = output_.data();
        z.avail_out = static_cast<uInt>(output_.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = output_.size() - z.avail_out;
        // Z_BUF_ERROR only means no progress was possible: after output of exactly 65536 bytes the
        // loop runs again, gets it with nothing produced, and returns Ok.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return Result::CorruptStream;
        if (produced > 0 && !sink(std::span(output_.data(), produced)))
            return Result::SinkRefused;
        if (status == Z_STREAM_END) {
            finished_ = true;
            return z.avail_in == 0 ? Result::Ok : Result::CorruptStream;
        }
        // Output space left over means inflate has used all it can of the input.
        if (z.avail_out != 0)
            return Result::Ok;
    }
}

} // namespace esp32c3sim
