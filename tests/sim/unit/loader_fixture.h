#pragma once

// Drives the ROM loader directly, without a pty or a clock: requests built by
// hand, a chip with its flash file in a test's temporary directory.

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <random>

#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/rom/rom_loader.h"
#include "simclient/rom_client.h"

namespace loadertest {

using namespace esp32c3sim;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kNoReply = 0xFF;

inline Request makeRequest(std::uint8_t opcode, Bytes data, std::uint32_t checksum = 0)
{
    Request request;
    request.opcode = opcode;
    request.declaredLength = static_cast<std::uint16_t>(data.size());
    request.checksum = checksum;
    request.data = std::move(data);
    return request;
}

inline Request dataRequest(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return makeRequest(opcode, simclient::dataBlock(sequence, payload), simclient::blockChecksum(payload));
}

// The error byte of the first reply; kNoReply when nothing was answered.
inline std::uint8_t errorOf(const LoaderOutcome& outcome)
{
    return outcome.replies.empty() ? kNoReply : static_cast<std::uint8_t>(outcome.replies.front().error);
}

inline Bytes mixedImage(std::size_t size)
{
    std::mt19937 random(7);
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = (i / 512) % 2 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i % 7);
    return image;
}

inline QByteArray md5Hex(std::span<const std::uint8_t> bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex();
}

// A fresh chip with SPI attached, the state a host reaches before flashing.
struct Chip {
    explicit Chip(const QTemporaryDir& dir, FaultPlan faults = {}, const ChipIdentity& identity = kEsp32c3)
        : flash(dir.filePath("flash.bin").toStdString(), std::nullopt)
        , loader(flash, identity, faults)
    {
        loader.handle(makeRequest(0x0D, simclient::words({0, 0})));
    }

    LoaderOutcome send(std::uint8_t opcode, Bytes data, std::uint32_t checksum = 0)
    {
        return loader.handle(makeRequest(opcode, std::move(data), checksum));
    }

    LoaderOutcome sendBlock(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
    {
        return loader.handle(dataRequest(opcode, sequence, payload));
    }

    Bytes flashBytes(std::uint32_t offset, std::uint32_t length) const
    {
        const auto bytes = flash.read(offset, length);
        return Bytes(bytes.begin(), bytes.end());
    }

    FlashMemory flash;
    RomLoader loader;
};

} // namespace loadertest
