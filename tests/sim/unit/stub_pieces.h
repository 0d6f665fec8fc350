#pragma once

// Compressed data cut where the test wants it: each piece of the image ends
// in a full flush, so the compressed block made of it inflates to exactly
// that piece.

#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "simclient/wire_format.h"

namespace stubtest {

using Bytes = std::vector<std::uint8_t>;

inline std::vector<Bytes> deflateInPieces(const std::vector<Bytes>& pieces, int level = 6)
{
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    std::vector<Bytes> blocks;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Bytes& out = blocks.emplace_back(deflateBound(&stream, static_cast<uLong>(pieces[i].size())) + 64);
        stream.next_in = const_cast<Bytef*>(pieces[i].data());
        stream.avail_in = static_cast<uInt>(pieces[i].size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int flush = i + 1 == pieces.size() ? Z_FINISH : Z_FULL_FLUSH;
        const int status = deflate(&stream, flush);
        if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
            throw std::runtime_error("deflate failed");
        out.resize(out.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return blocks;
}

inline Bytes concatenated(const std::vector<Bytes>& pieces)
{
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Bytes that do not compress, from a fixed seed.
inline Bytes noise(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

} // namespace stubtest
