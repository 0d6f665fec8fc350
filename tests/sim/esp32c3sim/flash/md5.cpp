/*
 * Computes MD5 digests over data fed in pieces of any size, and formats bytes as hex. Whole
 * 64-byte blocks go straight into the four-word state, while a shorter tail waits in a pending
 * buffer for the next update. Finishing pads that tail through the same update path, which changes
 * the state, so an object yields one digest and takes no data afterwards.
 */
#include "esp32c3sim/flash/md5.h"

#include <bit>
#include <cstring>

namespace esp32c3sim {

namespace {

// floor(|sin(i + 1)| * 2^32), i = 0..63.
constexpr std::array<std::uint32_t, 64> kSineTable = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Assembles the word byte by byte, so the result depends on neither the host's byte order nor the
// pointer's alignment.
std::uint32_t loadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

Md5::Md5()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{
}

void Md5::compress(const std::uint8_t* block)
{
    std::array<std::uint32_t, 16> words;
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = loadLe32(block + 4 * i);

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (std::size_t i = 0; i < 64; ++i) {
        // The round picks the mixing function, the message word and the row of shifts. Step 17,
        // for example, is in round 1, reads word (5 * 17 + 1) % 16 = 6 and rotates by kShifts[5] =
        // 9.
        const std::size_t round = i / 16;
        std::uint32_t mixed;
        std::size_t wordIndex;
        switch (round) {
        case 0:
            mixed = (b & c) | (~b & d);
            wordIndex = i;
            break;
        case 1:
            mixed = (b & d) | (c & ~d);
            wordIndex = (5 * i + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            wordIndex = (3 * i + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            wordIndex = (7 * i) % 16;
            break;
        }
        const std::uint32_t sum = a + mixed + kSineTable[i] + words[wordIndex];
        a = d;
        d = c;
        c = b;
        b = b + std::rotl(sum, kShifts[round * 4 + i % 4]);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// With 10 bytes pending, 150 new ones split into 54 to fill the buffer, 64 compressed in place and
// 32 kept. Between calls pendingSize_ stays below 64.
void Md5::update(std::span<const std::uint8_t> bytes)
{
    totalBytes_ += bytes.size();
    std::size_t used = 0;
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(bytes.size(), pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes.data(), take);
        pendingSize_ += take;
        used = take;
        if (pendingSize_ < pending_.size())
            return;
        compress(pending_.data());
        pendingSize_ = 0;
    }
    for (; bytes.size() - used >= 64; used += 64)
        compress(bytes.data() + used);
    std::memcpy(pending_.data(), bytes.data() + used, bytes.size() - used);
    pendingSize_ = bytes.size() - used;
}

Md5::Digest Md5::finish()
{
    // Taken first, because the update with the padding adds to totalBytes_ as well.
    const std::uint64_t bitLength = totalBytes_ * 8;
    // Pad with 0x80, zeros up to 56 mod 64, then the bit length.
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // The length needs 8 bytes, so a tail of 56 or more spills into another block: 3 pending bytes
    // get 53 of padding (64 in all with the length), 60 get 60 (128 in all). The largest case, 56
    // pending, takes 64 + 8 = 72 bytes, the array's size.
    const std::size_t padSize = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i)
        padding[padSize + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    update(std::span(padding.data(), padSize + 8));

    Digest digest;
    // Each state word goes out low byte first, matching how loadLe32 reads the message.
    for (std::size_t i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
}

Md5::Digest Md5::of(std::span<const std::uint8_t> bytes)
{
    Md5 md5;
    md5.update(bytes);
    return md5.finish();
}

std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

} // namespace esp32c3sim
