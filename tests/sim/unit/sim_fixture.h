#pragma once

// The simulated chip and the host steps every pty test starts with.

#include <QByteArray>

#include "running_sim.h"
#include "simclient/rom_client.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Banner, SYNC (dropping the ROM's extra replies), SPI attach in the ROM's
// 8-byte form.
inline bool connectToRom(simclient::RomClient& client)
{
    const std::string banner = client.readUntil("waiting for download", 5s);
    if (banner.find("waiting for download") == std::string::npos)
        return false;
    const auto synced = client.sync();
    if (!synced || synced->status() != 0)
        return false;
    while (client.readFrame(300ms)) {
    }
    const auto attached = client.command(0x0D, simclient::words({0, 0}));
    return attached && attached->status() == 0;
}

inline QByteArray asQByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Half pseudo-random, half runs, with plenty of bytes that need SLIP escapes.
inline Bytes testImage(std::size_t size)
{
    Bytes image(size);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245 + 12345;
        const std::size_t stripe = (i / 700) % 3;
        image[i] = stripe == 0 ? static_cast<std::uint8_t>(state >> 16) : stripe == 1 ? 0xC0 : 0xDB;
    }
    return image;
}

} // namespace simtest
