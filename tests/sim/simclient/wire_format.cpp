/*
 * Turns requests into wire bytes and received bytes back into packets. Outgoing, words and
 * dataBlock lay out a command's data, and encodeCommand adds the header and the SLIP frame.
 * Incoming, splitWire cuts a capture into frames and undoes their escapes through slipUnescape,
 * and parseReply reads the fields of one resulting packet. The functions keep no state between
 * calls; damaged input is reported in the result, while a zlib failure throws.
 */
#include "wire_format.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace simclient {

// Does no bounds check: the caller must make sure that at + 4 bytes exist.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

std::optional<Bytes> slipUnescape(std::span<const std::uint8_t> content)
{
    Bytes packet;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != 0xDB) {
            packet.push_back(content[i]);
            continue;
        }
        // Steps onto the byte after the escape; content ending in a lone DB is rejected.
        if (++i == content.size())
            return std::nullopt;
        if (content[i] == 0xDC)
            packet.push_back(0xC0);
        else if (content[i] == 0xDD)
            packet.push_back(0xDB);
        else
            return std::nullopt;
    }
    return packet;
}

std::optional<Reply> parseReply(std::span<const std::uint8_t> packet)
{
    if (packet.size() < 8)
        return std::nullopt;
    Reply reply;
    reply.direction = packet[0];
    reply.opcode = packet[1];
    // The length as declared, not checked against the data here; Reply::wellFormed compares the
    // two.
    reply.length = static_cast<std::uint16_t>(packet[2] | (packet[3] << 8));
    reply.value = le32(packet, 4);
    reply.data.assign(packet.begin() + 8, packet.end());
    return reply;
}

WireCapture splitWire(std::span<const std::uint8_t> wire)
{
    WireCapture capture;
    std::size_t at = 0;
    while (at < wire.size()) {
        const auto open = std::find(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.end(), kFrameEnd);
        capture.text.append(wire.begin() + static_cast<std::ptrdiff_t>(at), open);
        if (open == wire.end())
            break;
        // Frames are paired strictly: "hi" C0 01 C0 C0 C0 gives the text "hi", a packet of 01 and
        // an empty packet. One lost C0 would swap frames and text from there on.
        const auto close = std::find(open + 1, wire.end(), kFrameEnd);
        if (close == wire.end()) {
            capture.badEscape = true; // an unfinished frame counts as damage
            break;
        }
        // A bad escape costs only its own frame; the scan goes on behind it.
        if (auto packet = slipUnescape(std::span(open + 1, close)))
            capture.packets.push_back(std::move(*packet));
        else
            capture.badEscape = true;
        at = static_cast<std::size_t>(close - wire.begin()) + 1;
    }
    return capture;
}

Bytes words(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (std::uint32_t value : values) {
        // Low byte first, whatever the host's byte order: 0x1801 becomes 01 18 00 00.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

std::uint8_t blockChecksum(std::span<const std::uint8_t> payload)
{
    // An empty payload gives the seed itself; 01 02 03 04 runs EF, EE, EC, EF, EB.
    std::uint8_t sum = 0xEF;
    for (auto byte : payload)
        sum = static_cast<std::uint8_t>(sum ^ byte);
    return sum;
}

Bytes dataBlock(std::uint32_t sequence, std::span<const std::uint8_t> payload)
{
    Bytes out = words({static_cast<std::uint32_t>(payload.size()), sequence, 0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes zlibCompress(std::span<const std::uint8_t> data)
{
    // The worst-case size, so compress2 has room even for data that does not shrink. The call then
    // sets size to the bytes really used, and the resize below trims to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes encodeCommand(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum)
{
    // The length field has 16 bits and counts the data alone, before escaping, so data must not
    // exceed 0xFFFF bytes.
    Bytes packet{0x00, opcode, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    const Bytes sum = words({checksum});
    packet.insert(packet.end(), sum.begin(), sum.end());
    packet.insert(packet.end(), data.begin(), data.end());

    Bytes wire{kFrameEnd};
    // Header and checksum are escaped as well, since a bare C0 anywhere inside would close the
    // frame early.
    for (auto byte : packet) {
        if (byte == 0xC0)
            wire.insert(wire.end(), {0xDB, 0xDC});
        else if (byte == 0xDB)
            wire.insert(wire.end(), {0xDB, 0xDD});
        else
            wire.push_back(byte);
    }
    wire.push_back(kFrameEnd);
    return wire;
}

} // namespace simclient
