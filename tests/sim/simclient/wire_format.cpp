#include "wire_format.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace simclient {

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
        const auto close = std::find(open + 1, wire.end(), kFrameEnd);
        if (close == wire.end()) {
            capture.badEscape = true; // an unfinished frame counts as damage
            break;
        }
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
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

std::uint8_t blockChecksum(std::span<const std::uint8_t> payload)
{
    std::uint8_t sum = 0xEF;
    for (auto byte : payload)
        sum = static_cast<std::uint8_t>(sum ^ byte);
    return sum;
}

std::uint32_t stubRequestCrc(std::uint8_t opcode, std::span<const std::uint8_t> data)
{
    const auto length = static_cast<std::uint16_t>(data.size());
    const std::uint8_t head[] = {opcode, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    uLong crc = crc32(0, head, sizeof head);
    // zlib takes a null buffer as "start again": an empty payload adds nothing.
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

bool Reply::stubCheckHolds() const
{
    if (data.size() < 4)
        return false;
    Bytes covered{opcode, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    for (int shift = 0; shift < 32; shift += 8)
        covered.push_back(static_cast<std::uint8_t>(value >> shift));
    covered.insert(covered.end(), data.begin(), data.end() - 2);
    const auto crc = crc32(0, covered.data(), static_cast<uInt>(covered.size()));
    return data[data.size() - 2] == static_cast<std::uint8_t>(crc) && data[data.size() - 1] == static_cast<std::uint8_t>(crc >> 8);
}

Bytes dataBlock(std::uint32_t sequence, std::span<const std::uint8_t> payload)
{
    Bytes out = words({static_cast<std::uint32_t>(payload.size()), sequence, 0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes zlibCompress(std::span<const std::uint8_t> data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

namespace {

Bytes commandPacket(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum)
{
    Bytes packet{0x00, opcode, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    const Bytes sum = words({checksum});
    packet.insert(packet.end(), sum.begin(), sum.end());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

Bytes slipFrame(const Bytes& packet)
{
    Bytes wire{kFrameEnd};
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

} // namespace

Bytes encodeCommand(std::uint8_t opcode, std::span<const std::uint8_t> data, std::uint32_t checksum)
{
    return slipFrame(commandPacket(opcode, data, checksum));
}

Bytes encodeStubCommand(std::uint8_t opcode, std::span<const std::uint8_t> data)
{
    return encodeCommand(opcode, data, stubRequestCrc(opcode, data));
}

Bytes encodeStubCommandWithFlippedBit(std::uint8_t opcode, std::span<const std::uint8_t> data, std::size_t bit)
{
    Bytes packet = commandPacket(opcode, data, stubRequestCrc(opcode, data));
    const std::size_t byte = bit / 8 < 3 ? 1 + bit / 8 : 8 + (bit / 8 - 3);
    packet.at(byte) ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return slipFrame(packet);
}

} // namespace simclient
