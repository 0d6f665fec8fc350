#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

// A part of an image to write, from the image's start.
struct WriteRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    friend bool operator==(const WriteRange&, const WriteRange&) = default;
};

struct WritePlan {
    std::vector<WriteRange> ranges; // in address order, never touching
    std::uint32_t skippedBytes = 0; // image bytes the flash already holds
};

// The chip's MD5 of flash [address, address + size), 32 lower-case hex
// characters.
using FlashDigest = std::function<QByteArray(std::uint32_t address, std::uint32_t size)>;

// Which parts of an image at a sector-aligned `address` must be written for
// the flash to end as a full write would leave it: the image's bytes and the
// erased rest of its last sector. Compares 64 KB regions, then the 4 KB
// sectors of a region that differs alone; a region is left out only when the
// chip's digest of it matches.
WritePlan planWrite(const QByteArray& image, std::uint32_t address, const FlashDigest& flashDigest);

} // namespace engine
