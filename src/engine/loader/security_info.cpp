/*
 * Asks the chip once for its security state and keeps the raw flags and count, which the
 * predicates decode on demand. readSecurityInfo() fills `why` on each path that returns nothing
 * and leaves it untouched on success. Its texts lack a subject, so the caller supplies one.
 * Parsing leaves manualEncryptDisabled unknown.
 */
#include "loader/security_info.h"

#include <array>
#include <bit>

namespace engine {

namespace {

// GET_SECURITY_INFO's flag bits (protocol facts, section 13).
constexpr std::uint32_t kSecureBootEnabled = 1U << 0;
constexpr std::uint32_t kSecureDownloadEnabled = 1U << 2;
constexpr std::uint8_t kCryptCountBits = 0x7;

constexpr qsizetype kFlagsOffset = 0;
constexpr qsizetype kCryptCountOffset = 4;
constexpr qsizetype kChipIdOffset = 12;
constexpr qsizetype kShortReplySize = 12; // flags, count, key purposes
constexpr qsizetype kFullReplySize = 20;  // then chip id and API version

} // namespace

bool SecurityInfo::secureBoot() const
{
    return (flags & kSecureBootEnabled) != 0;
}

bool SecurityInfo::secureDownloadMode() const
{
    return (flags & kSecureDownloadEnabled) != 0;
}

bool SecurityInfo::flashEncryption() const
{
    // Parity decides, not the value: 0b001 is on, 0b011 is off again, 0b111 is on. Bits above the
    // low three are masked out first.
    return std::popcount(static_cast<unsigned>(cryptCount & kCryptCountBits)) % 2 == 1;
}

bool SecurityInfo::flashEncryptionRelease() const
{
    // Three set bits are an odd number, so this implies flashEncryption().
    return (cryptCount & kCryptCountBits) == kCryptCountBits;
}

QStringList SecurityInfo::featuresOn() const
{
    QStringList on;
    if (secureDownloadMode())
        on << QStringLiteral("Secure Download Mode");
    if (flashEncryption())
        on << (flashEncryptionRelease() ? QStringLiteral("flash encryption (release)")
                                        : QStringLiteral("flash encryption (development)"));
    if (secureBoot())
        on << QStringLiteral("Secure Boot");
    return on;
}

std::optional<SecurityInfo> parseSecurityInfo(const QByteArray& payload)
{
    // Replies of 12 to 19 bytes are accepted as the short form; this bound also covers the reads
    // of the flags and the count.
    if (payload.size() < kShortReplySize)
        return std::nullopt;
    SecurityInfo info;
    info.flags = protocol::readWord(payload, kFlagsOffset);
    info.cryptCount = static_cast<std::uint8_t>(payload.at(kCryptCountOffset));
    // The chip id ends at byte 16, but it is taken only from a full 20-byte reply; otherwise it
    // stays empty rather than 0.
    if (payload.size() >= kFullReplySize)
        info.chipId = protocol::readWord(payload, kChipIdOffset);
    return info;
}

std::optional<SecurityInfo> readSecurityInfo(Loader& loader, QString& why)
{
    const auto reply = loader.exchange(protocol::Op::GetSecurityInfo, {}, replytime::quick(), QStringLiteral("GET_SECURITY_INFO"));
    if (!reply) {
        why = QStringLiteral("got no reply");
        return std::nullopt;
    }
    // The status is judged before the payload is parsed, so a refusal is reported with its error
    // code and not as a short reply.
    if (!reply->ok()) {
        why = QStringLiteral("was refused %1").arg(protocol::describeFailure(*reply));
        return std::nullopt;
    }
    auto info = parseSecurityInfo(reply->payload);
    if (!info)
        why = QStringLiteral("answered too short a reply");
    return info;
}

} // namespace engine
