/*
 * Converts the security fuses between three forms: the struct, the words a host reads from the
 * chip, and the 1024-byte eFuse file. Writer and reader share the same bit constants and the same
 * bit-to-byte rule, so the four fuses survive a round trip through the file.
 */
#include "esp32c3sim/rom/security_fuses.h"

#include <bit>
#include <fstream>
#include <iterator>
#include <vector>

namespace esp32c3sim {

namespace {

constexpr std::size_t kEfuseFileSize = 1024;
constexpr unsigned kSecureDownloadBit = 133;
constexpr unsigned kCryptCountFirstBit = 82;
constexpr unsigned kSecureBootBit = 116;
constexpr unsigned kManualEncryptBit = 52;

// The caller must make sure that byte bit / 8 exists. Bit 133, for example, is bit 5 of byte 16.
bool bitSet(const std::vector<std::uint8_t>& bytes, unsigned bit)
{
    return (bytes[bit / 8] >> (bit % 8)) & 1U;
}

} // namespace

bool SecurityFuses::flashEncryption() const
{
    // Counts of 1 and 7 mean encrypted, 3 means not; bits above the low three are masked off.
    return std::popcount(static_cast<unsigned>(cryptCount & 7U)) % 2 == 1;
}

std::uint32_t SecurityFuses::infoFlags() const
{
    // With both fuses burnt the word is 1 | 4 = 5.
    return (secureBoot ? 1U << 0 : 0U) | (secureDownload ? 1U << 2 : 0U);
}

std::uint32_t SecurityFuses::block0Word1() const
{
    // Bits 32-63: of the fuses here only DIS_DOWNLOAD_MANUAL_ENCRYPT.
    return manualEncryptDisabled ? 1U << (kManualEncryptBit - 32) : 0U;
}

std::vector<std::uint8_t> efuseFileBytes(const SecurityFuses& fuses)
{
    constexpr std::size_t kRevisionByte = 0x26;
    constexpr std::uint8_t kRevisionV03 = 0x0C;
    std::vector<std::uint8_t> bytes(kEfuseFileSize, 0);
    bytes[kRevisionByte] = kRevisionV03;
    const auto burn = [&bytes](unsigned bit) { bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (1U << (bit % 8))); };
    if (fuses.secureDownload)
        burn(kSecureDownloadBit);
    if (fuses.secureBoot)
        burn(kSecureBootBit);
    if (fuses.manualEncryptDisabled)
        burn(kManualEncryptBit);
    for (unsigned bit = 0; bit < 3; ++bit) {
        if ((fuses.cryptCount >> bit) & 1U)
            burn(kCryptCountFirstBit + bit);
    }
    return bytes;
}

std::optional<SecurityFuses> readEfuseFile(const std::filesystem::path& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that did not open also yields no bytes, so this test comes first to report it as
    // unreadable rather than short.
    if (!file.good() && !file.eof()) {
        error = "cannot read the eFuse file " + path.string();
        return std::nullopt;
    }
    // Also guards the bitSet() calls below, which do no range check; bytes past 1024 are not
    // looked at.
    if (bytes.size() < kEfuseFileSize) {
        error = "the eFuse file " + path.string() + " is not 1024 bytes";
        return std::nullopt;
    }
    SecurityFuses fuses;
    fuses.secureDownload = bitSet(bytes, kSecureDownloadBit);
    fuses.secureBoot = bitSet(bytes, kSecureBootBit);
    fuses.manualEncryptDisabled = bitSet(bytes, kManualEncryptBit);
    // File bit 82 becomes bit 0 of the count, so bits 82 and 84 burnt give 5.
    for (unsigned bit = 0; bit < 3; ++bit)
        fuses.cryptCount = static_cast<std::uint8_t>(fuses.cryptCount | (bitSet(bytes, kCryptCountFirstBit + bit) ? 1U << bit : 0U));
    return fuses;
}

} // namespace esp32c3sim
