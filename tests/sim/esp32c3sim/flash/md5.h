#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace esp32c3sim {

// MD5 (RFC 1321), for the SPI_FLASH_MD5 command. Kept here so the library
// needs nothing beyond zlib.
class Md5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

    static Digest of(std::span<const std::uint8_t> bytes);

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// Lowercase hex, two characters per byte.
std::string toHex(std::span<const std::uint8_t> bytes);

} // namespace esp32c3sim
