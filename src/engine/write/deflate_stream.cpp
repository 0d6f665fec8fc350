/*
 * Compresses a byte array on a worker thread while a reader takes the stream by offset. The worker
 * appends to _made and signals _grown; readers sleep in waitFor until their bytes, the end or an
 * error is there. _mutex guards all that both sides touch.
 */
#include "write/deflate_stream.h"

#include "write/zlib_stream.h"

namespace engine {

namespace {

// What the compressor makes between two looks at a stop request and two
// hand-overs: a few milliseconds of work, well under a block.
constexpr qsizetype kPiece = 0x1000;

} // namespace

DeflateStream::DeflateStream(QByteArray source)
    : _source(std::move(source))
    , _worker([this](std::stop_token stop) { compress(stop); })
{
}

void DeflateStream::compress(std::stop_token stop)
{
    try {
        Level9Deflater deflater(_source);
        QByteArray piece;
        bool complete = false;
        while (!complete && !stop.stop_requested()) {
            piece.clear();
            complete = deflater.produce(piece, kPiece);
            // Taken only after the piece is made, so a reader is not held up while the compressor
            // works.
            const std::lock_guard lock(_mutex);
            _made.append(piece);
            _complete = complete;
            _grown.notify_all();
        }
    } catch (...) {
        // An exception leaving the thread would end the program; it is kept for the reader
        // instead.
        const std::lock_guard lock(_mutex);
        _failure = std::current_exception();
        _grown.notify_all();
    }
}

void DeflateStream::waitFor(std::unique_lock<std::mutex>& lock, qsizetype size)
{
    _grown.wait(lock, [&] { return _made.size() >= size || _complete || _failure; });
    // Bytes made before the failure can still be read.
    if (_failure && _made.size() < size)
        std::rethrow_exception(_failure);
}

QByteArray DeflateStream::read(qsizetype offset, qsizetype size)
{
    std::unique_lock lock(_mutex);
    waitFor(lock, offset + size);
    if (offset >= _made.size())
        return {};
    return _made.sliced(offset, std::min(size, _made.size() - offset));
}

qsizetype DeflateStream::waitForSize()
{
    std::unique_lock lock(_mutex);
    // One byte past the bound is never made, so only completion or a failure ends this wait.
    waitFor(lock, level9Bound(_source.size()) + 1);
    return _made.size();
}

} // namespace engine
