/*
 * Builds request packets and takes replies apart on plain byte arrays, with no I/O and no state. A
 * request is an 8-byte header (direction, op, 16-bit length, 32-bit checksum word) followed by the
 * data. A reply has the same header shape with a value in the last word, and its data ends in four
 * status bytes. parseReply() tests structure only: it leaves the CRC held in the last two status
 * bytes unchecked, so stubReplyCheckHolds() has to be asked separately about a frame that carries
 * one.
 */
#include "loader/protocol.h"

#include <zlib.h>

namespace engine::protocol {

namespace {

constexpr int kHeaderSize = 8;
constexpr char kRequest = 0x00;
constexpr char kResponse = 0x01;

void appendWord(QByteArray& bytes, std::uint32_t value)
{
    // Low byte first whatever the host's byte order: 0x1800 goes out as 00 18 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

QString describeError(std::uint8_t code)
{
    // A code not listed still gets a text; describeFailure() prints the raw status bytes beside
    // it, so the number is not lost.
    switch (code) {
    case 0x05: return QStringLiteral("Received message is invalid (parameters or length field is invalid)");
    case 0x06: return QStringLiteral("Failed to act on received message");
    case 0x07: return QStringLiteral("Invalid CRC in message");
    case 0x08: return QStringLiteral("Flash write error (read-back check failed)");
    case 0x09: return QStringLiteral("Flash read error");
    case 0x0A: return QStringLiteral("Flash read length error");
    case 0x0B: return QStringLiteral("Deflate error (compressed data is invalid)");
    // Our RAM flasher's codes.
    case 0xC0: return QStringLiteral("Bad data length");
    case 0xC1: return QStringLiteral("Bad data checksum");
    case 0xC2: return QStringLiteral("Bad block size");
    case 0xC3: return QStringLiteral("Unknown command");
    case 0xC4: return QStringLiteral("Flash operation failed");
    case 0xC5: return QStringLiteral("Wrong sequence number");
    case 0xC6: return QStringLiteral("No write in progress");
    case 0xC7: return QStringLiteral("Inflate error (compressed data is invalid)");
    case 0xC8: return QStringLiteral("Not enough data");
    case 0xC9: return QStringLiteral("Too much data");
    case 0xCA: return QStringLiteral("Range outside the flash or not sector-aligned");
    case 0xCB: return QStringLiteral("Bad request CRC (mangled on the line; nothing was done)");
    case 0xCC: return QStringLiteral("Flash timed out (it did not finish within its datasheet maximum)");
    case 0xCD: return QStringLiteral("Flash is write-protected (its status register protect bits will not clear)");
    case 0xCE: return QStringLiteral("Receive overflow (bytes were lost on the line; nothing was done)");
    case 0xCF: return QStringLiteral("No flash answers (its ID reads all zeros or all ones)");
    case 0xD0: return QStringLiteral("The flash ignored an erase (its write-enable latch stayed set and the sector was not erased; a protected region?)");
    case 0xD1: return QStringLiteral("The flash ignored a page program (its write-enable latch stayed set and the data is not there; a protected region?)");
    case 0xD2: return QStringLiteral("The flash ignored a status register write (its write-enable latch stayed set)");
    case 0xD3: return QStringLiteral("The flash stays suspended in an erase or program after resume");
    default: return QStringLiteral("Unknown error");
    }
}

std::uint8_t checksum(QByteArrayView payload)
{
    // An empty payload yields the seed itself, 0xEF; a single byte 0x01 yields 0xEE. XOR ignores
    // order, so swapped bytes go unnoticed.
    std::uint8_t value = kChecksumSeed;
    for (const char byte : payload)
        value ^= static_cast<std::uint8_t>(byte);
    return value;
}

QByteArray words(std::initializer_list<std::uint32_t> values)
{
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(values.size() * 4));
    for (const std::uint32_t value : values)
        appendWord(bytes, value);
    return bytes;
}

std::uint32_t readWord(const QByteArray& bytes, qsizetype offset)
{
    // Starts at the highest byte and shifts down to the lowest, so 00 18 00 00 reads as 0x1800.
    // The cast to an unsigned byte keeps a char of 0x80 or more from sign-extending over the upper
    // bits. The caller must make sure that four bytes exist from the offset on.
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    return value;
}

QByteArray command(Op op, const QByteArray& data, std::uint32_t checksumValue)
{
    QByteArray packet;
    packet.reserve(kHeaderSize + data.size());
    packet.append(kRequest);
    packet.append(static_cast<char>(op));
    // The length counts the data without the header and has 16 bits, so the data must not exceed
    // 0xFFFF bytes. A size of 0x1810 goes as 10 18.
    packet.append(static_cast<char>(data.size() & 0xFF));
    packet.append(static_cast<char>((data.size() >> 8) & 0xFF));
    appendWord(packet, checksumValue);
    packet.append(data);
    return packet;
}

std::uint32_t stubRequestCrc(Op op, const QByteArray& data)
{
    // The CRC runs over the op, the two length bytes as command() writes them, and the data. The
    // direction byte and the checksum word stay out, so the result can be computed before the
    // packet exists.
    const auto length = static_cast<std::uint16_t>(data.size());
    const unsigned char head[] = {static_cast<unsigned char>(op), static_cast<unsigned char>(length & 0xFF),
        static_cast<unsigned char>(length >> 8)};
    uLong crc = crc32(0, head, sizeof head);
    // A null buffer would start the CRC over.
    if (!data.isEmpty())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

bool stubReplyCheckHolds(const QByteArray& frame)
{
    // Guards the subtractions and at() calls below: the shortest reply is 8 header bytes plus 4
    // status bytes.
    if (frame.size() < kHeaderSize + kRomStatusBytes)
        return false;
    // Skips the direction byte in front and the two CRC bytes at the end, hence size minus 3: in a
    // 12-byte frame, bytes 1 to 9 are covered, including status and error. Only the low 16 bits of
    // the CRC-32 are sent, low byte first, so 0x12345678 would end the frame as 78 56.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(frame.constData()) + 1, static_cast<uInt>(frame.size() - 3));
    return static_cast<std::uint8_t>(frame.at(frame.size() - 2)) == (crc & 0xFF)
        && static_cast<std::uint8_t>(frame.at(frame.size() - 1)) == ((crc >> 8) & 0xFF);
}

std::optional<Reply> parseReply(const QByteArray& frame)
{
    // The size test must come first, since the reads below rely on it. The direction byte turns
    // away an echoed request, which starts with 0x00.
    if (frame.size() < kHeaderSize + kRomStatusBytes || frame.at(0) != kResponse)
        return std::nullopt;
    const auto length = static_cast<qsizetype>(static_cast<std::uint8_t>(frame.at(2))
        | (static_cast<std::uint8_t>(frame.at(3)) << 8));
    // An exact match rejects both truncated frames and frames with extra bytes. With the minimum
    // size above, it also guarantees a length of at least 4, so the payload size computed below
    // cannot go negative.
    if (length != frame.size() - kHeaderSize)
        return std::nullopt;
    // Both the ROM and our flasher send status 0 or 1; anything else is a
    // reply that bits flipped in on the way.
    const auto status = static_cast<std::uint8_t>(frame.at(frame.size() - kRomStatusBytes));
    if (status > 1)
        return std::nullopt;
    Reply reply;
    reply.op = static_cast<std::uint8_t>(frame.at(1));
    reply.value = readWord(frame, 4);
    // The length includes the status bytes: for a length of 24 in a 32-byte frame, the payload is
    // the 20 bytes from offset 8.
    reply.payload = frame.mid(kHeaderSize, length - kRomStatusBytes);
    reply.statusBytes = frame.right(kRomStatusBytes);
    return reply;
}

QString describeFailure(const Reply& reply)
{
    // Both texts go into one arg() call, which substitutes them in a single pass. The error code
    // means something only when the reply is not ok().
    return QStringLiteral("(result was %1: %2)")
        .arg(QString::fromLatin1(reply.statusBytes.toHex().toUpper()), describeError(reply.errorCode()));
}

} // namespace engine::protocol
