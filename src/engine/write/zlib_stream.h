#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace engine {

// A whole zlib stream (header, deflate data, Adler-32) at level 9.
QByteArray compressLevel9(QByteArrayView data);

// The most bytes compressLevel9 can make of `size` bytes.
qsizetype level9Bound(qsizetype size);

// Makes the stream compressLevel9 gives, piece by piece, so that the first
// pieces can go out while the rest is still being compressed. The input must
// stay alive and unchanged until the stream is complete or the deflater gone.
class Level9Deflater {
public:
    explicit Level9Deflater(QByteArrayView input);
    ~Level9Deflater();
    Level9Deflater(const Level9Deflater&) = delete;
    Level9Deflater& operator=(const Level9Deflater&) = delete;

    // Appends at most `limit` (> 0) more bytes of the stream to `out`;
    // true once the stream is complete.
    bool produce(QByteArray& out, qsizetype limit);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// Counts what a stream inflates to, block by block, as the ROM will see it:
// a block's inflated size sets its timeout and tells how much of the image is
// certainly written once the block is acknowledged.
class InflateCounter {
public:
    InflateCounter();
    ~InflateCounter();
    // Where it stands in the stream, to count a block cut again from there.
    InflateCounter(const InflateCounter& other);
    InflateCounter& operator=(const InflateCounter&) = delete;

    // Feeds the next compressed bytes; returns the bytes they inflate to.
    std::uint64_t feed(QByteArrayView compressed);

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace engine
