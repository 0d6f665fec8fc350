#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace engine {

// A whole zlib stream (header, deflate data, Adler-32) at level 9.
QByteArray compressLevel9(QByteArrayView data);

// Counts what a stream inflates to, block by block, as the ROM will see it:
// a block's inflated size sets its timeout and tells how much of the image is
// certainly written once the block is acknowledged.
class InflateCounter {
public:
    InflateCounter();
    ~InflateCounter();
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    // Feeds the next compressed bytes; returns the bytes they inflate to.
    std::uint64_t feed(QByteArrayView compressed);

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace engine
