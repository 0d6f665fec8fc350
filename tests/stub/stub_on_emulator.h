#pragma once

// Our RAM flasher started on the emulated chip's real ROM, as a host starts
// it: ROM banner, SYNC, RAM upload, greeting.

#include <QtTest>

#include <cstdio>
#include <memory>
#include <random>

#include "emulator.h"
#include "simclient/ram_upload.h"
#include "simclient/rom_client.h"
#include "simclient/stub_client.h"
#include "stub_image.h"

namespace stubtest {

using namespace std::chrono_literals;
using simclient::Bytes;

// The ROM in download mode, synced, with the extra SYNC replies drained.
inline std::unique_ptr<simclient::RomClient> connectToRom(const emulator::Emulator& chip)
{
    auto rom = std::make_unique<simclient::RomClient>(chip.devicePath());
    rom->readUntil("waiting for download\r\n", 10s);
    if (!rom->syncAsHostsDo())
        return nullptr;
    while (rom->readFrame(300ms)) {
    }
    return rom;
}

struct StartedStub {
    std::unique_ptr<simclient::RomClient> line;
    simclient::StubGreeting greeting;
    std::uint32_t romChipId = 0; // what the ROM read at 0x40000010 before the upload
    std::string failure;         // empty when the stub greeted
};

// Connects, reads one register through the ROM, uploads the committed stub
// and waits for its greeting.
inline StartedStub startStub(const emulator::Emulator& chip)
{
    StartedStub started;
    started.line = connectToRom(chip);
    if (!started.line) {
        started.failure = "the ROM did not answer SYNC";
        return started;
    }
    started.romChipId = started.line->readRegister(0x40000010).value_or(0);
    const auto upload = simclient::uploadStub(*started.line, stub::flasherImage());
    if (upload.greeting)
        started.greeting = *upload.greeting;
    else
        started.failure = upload.failure;
    return started;
}

// A fresh emulator with the stub started on it. A ROM that falls silent
// during the upload is reported with the emulator's state; nothing is retried.
struct StubOnEmulator {
    std::unique_ptr<emulator::Emulator> chip;
    StartedStub started;
};

inline StubOnEmulator startOnFreshEmulator(const QString& script, const QString& initImage = {})
{
    StubOnEmulator fresh;
    fresh.chip = std::make_unique<emulator::Emulator>(script, initImage);
    fresh.started = startStub(*fresh.chip);
    const std::string& failure = fresh.started.failure;
    const bool romFellSilent = failure == "the ROM did not answer SYNC"
        || (failure.rfind("MEM_", 0) == 0 && failure.find("no reply") != std::string::npos);
    if (romFellSilent)
        emulator::printSilence(*fresh.chip, QTest::currentTestFunction(), failure);
    return fresh;
}

inline Bytes randomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Code-like words mixed with strings and tables, in runs: about 40 % of its
// size after zlib.
inline Bytes firmwareLikeBytes(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"wifi ", "error: ", "timeout ", "config ", "%d ", "task ", "0x%08x ",
                                        "nvs ", "partition ", "heap ", "\n", "esp_", "init ", "failed "};
    std::mt19937 random(seed);
    Bytes bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const auto kind = random() % 10;
        for (int i = 0; i < 64; ++i) {
            if (kind < 6) {
                bytes.push_back(static_cast<std::uint8_t>(random()));
            } else if (kind < 8) {
                const char* word = words[random() % std::size(words)];
                bytes.insert(bytes.end(), word, word + std::strlen(word));
            } else {
                bytes.push_back(static_cast<std::uint8_t>(i));
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

inline QByteArray md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

inline QByteArray asQBytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace stubtest
