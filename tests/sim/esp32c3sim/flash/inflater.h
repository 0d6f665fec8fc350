#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace esp32c3sim {

// Streaming zlib inflate: a compressed image arrives cut into blocks at
// arbitrary points, so state carries over from one feed to the next.
class Inflater {
public:
    enum class Result { Ok, CorruptStream, SinkRefused };
    // Takes each piece of output; returns false to stop inflating.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Input past the end of the stream counts as corrupt.
    Result feed(std::span<const std::uint8_t> input, const Sink& sink);
    bool finished() const { return finished_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> output_;
    bool finished_ = false;
};

} // namespace esp32c3sim
