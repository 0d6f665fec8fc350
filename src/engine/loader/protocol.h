#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace engine::protocol {

enum class Op : std::uint8_t {
    FlashBegin = 0x02,
    FlashData = 0x03,
    FlashEnd = 0x04,
    MemBegin = 0x05,
    MemEnd = 0x06,
    MemData = 0x07,
    Sync = 0x08,
    WriteReg = 0x09,
    ReadReg = 0x0A,
    SpiSetParams = 0x0B,
    SpiAttach = 0x0D,
    ChangeBaudrate = 0x0F,
    FlashDeflBegin = 0x10,
    FlashDeflData = 0x11,
    FlashDeflEnd = 0x12,
    SpiFlashMd5 = 0x13,
    GetSecurityInfo = 0x14,
};

// The ROM ends every reply's data with [status, error, 0, 0].
constexpr int kRomStatusBytes = 4;
constexpr std::uint8_t kChecksumSeed = 0xEF;

// The XOR checksum carried by the data commands.
std::uint8_t checksum(QByteArrayView payload);

// Little-endian words, the shape of nearly every request body.
QByteArray words(std::initializer_list<std::uint32_t> values);
std::uint32_t readWord(const QByteArray& bytes, qsizetype offset);

// The unframed request packet.
QByteArray command(Op op, const QByteArray& data, std::uint32_t checksumValue = 0);

struct Reply {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    QByteArray payload;     // the data before the status bytes
    QByteArray statusBytes; // as sent; only the first is trustworthy
    // The ROM leaves the error byte and the rest stale after a success, so a
    // reply is judged by the first status byte alone.
    bool ok() const { return statusBytes.at(0) == 0; }
    std::uint8_t errorCode() const { return static_cast<std::uint8_t>(statusBytes.at(1)); }
};

// Error codes of our RAM flasher (stub/PROTOCOL.md) that mean nothing of the
// block was applied, so sending it again is safe.
inline constexpr std::uint8_t kStubBadLength = 0xC0;
inline constexpr std::uint8_t kStubBadChecksum = 0xC1;

// What a request mangled on the line earns: the ROM's "received message is
// invalid" and our flasher's bad length. Nothing was carried out, so a
// request that may be repeated is worth sending again.
inline constexpr std::uint8_t kRomInvalidMessage = 0x05;
inline bool refusedAsMangled(const Reply& reply)
{
    return !reply.ok() && (reply.errorCode() == kRomInvalidMessage || reply.errorCode() == kStubBadLength);
}

// A decoded frame as a reply, or nothing if it is not one (noise, a boot log
// line, a request echo, a length that does not add up).
std::optional<Reply> parseReply(const QByteArray& frame);

// "(result was 01050000: Received message is invalid)".
QString describeFailure(const Reply& reply);

} // namespace engine::protocol
