/*
 * Wraps zlib for whole-buffer compression, for the same compression drawn in pieces, and for
 * counting what a compressed stream inflates to. The deflater and the counter each keep their zlib
 * state between calls, so pieces must be taken or fed in stream order. Compressed bytes are
 * appended to the caller's buffer; inflated bytes are counted and dropped. Unexpected zlib results
 * surface as std::runtime_error.
 */
#include "write/zlib_stream.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace engine {

QByteArray compressLevel9(QByteArrayView data)
{
    // Worst-case room, so incompressible data still fits; compress2 then replaces `size` with the
    // length actually used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray compressed(static_cast<qsizetype>(size), Qt::Uninitialized);
    const int result = compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
        reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    if (result != Z_OK)
        throw std::runtime_error("zlib could not compress the image");
    compressed.truncate(static_cast<qsizetype>(size));
    return compressed;
}

qsizetype level9Bound(qsizetype size)
{
    return static_cast<qsizetype>(compressBound(static_cast<uLong>(size)));
}

// The settings compress2 uses at level 9, so that both give the same bytes.
struct Level9Deflater::State {
    // Zeroed because deflateInit reads the allocator fields, where null selects zlib's own.
    z_stream stream{};
    bool complete = false;
};

Level9Deflater::Level9Deflater(QByteArrayView input)
    : _state(std::make_unique<State>())
{
    if (deflateInit(&_state->stream, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not start a compressor");
    // All input at once: how the output is drawn never changes its bytes.
    _state->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    _state->stream.avail_in = static_cast<uInt>(input.size());
}

Level9Deflater::~Level9Deflater()
{
    deflateEnd(&_state->stream);
}

bool Level9Deflater::produce(QByteArray& out, qsizetype limit)
{
    z_stream& stream = _state->stream;
    // Once complete, further calls append nothing.
    if (_state->complete)
        return true;
    const qsizetype before = out.size();
    out.resize(before + limit);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(limit);
    const int result = deflate(&stream, Z_FINISH);
    // Drops the room deflate left unused: with 100 bytes before, a limit of 50 and 20 left over,
    // `out` ends at 130.
    out.resize(out.size() - static_cast<qsizetype>(stream.avail_out));
    // Z_OK or Z_BUF_ERROR here means the output room ran out, so the caller draws again.
    if (result == Z_STREAM_END)
        _state->complete = true;
    else if (result != Z_OK && result != Z_BUF_ERROR)
        throw std::runtime_error("zlib could not compress the image");
    return _state->complete;
}

struct InflateCounter::State {
    z_stream stream{};
    bool ended = false;
};

InflateCounter::InflateCounter()
    : _state(std::make_unique<State>())
{
    if (inflateInit(&_state->stream) != Z_OK)
        throw std::runtime_error("zlib could not start an inflater");
}

InflateCounter::InflateCounter(const InflateCounter& other)
    : _state(std::make_unique<State>())
{
    // Copies the window and position too, so both counters can go on independently.
    if (inflateCopy(&_state->stream, &other._state->stream) != Z_OK)
        throw std::runtime_error("zlib could not copy an inflater");
    _state->ended = other._state->ended;
}

InflateCounter::~InflateCounter()
{
    inflateEnd(&_state->stream);
}

std::uint64_t InflateCounter::feed(QByteArrayView compressed)
{
    z_stream& stream = _state->stream;
    std::array<Bytef, 0x8000> scratch;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::uint64_t produced = 0;
    // Bytes fed after the stream's end count as zero.
    while (!_state->ended) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += scratch.size() - stream.avail_out;
        if (result == Z_STREAM_END)
            _state->ended = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            throw std::runtime_error("zlib could not inflate its own stream");
        // A full scratch may hide pending output, so only spare room ends the loop: 40000 bytes
        // take passes of 32768 and 7232.
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break;
        if (result == Z_BUF_ERROR)
            break;
    }
    return produced;
}

} // namespace engine
