#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rom_client.h"
#include "stub_image.h"

// Starts a program in the chip's RAM through the ROM loader, as a host does
// before flashing through its own RAM flasher.
namespace simclient {

struct StubGreeting {
    std::uint32_t version = 0;
    std::uint32_t maxBlock = 0;
    std::uint32_t link = 0; // 0 UART0, 3 USB-Serial/JTAG
    std::uint32_t flashId = 0;    // JEDEC ID as the stub read it
    std::uint32_t flashError = 0; // 0, or why the flash may not be written
};

struct RamUploadResult {
    std::optional<StubGreeting> greeting;
    std::string failure; // what went wrong when there is no greeting
};

// The ROM's largest MEM_DATA block.
constexpr std::uint32_t kRamBlock = 0x1800;

// MEM_BEGIN / MEM_DATA in kRamBlock pieces for one segment. Empty on success,
// else what failed.
std::string uploadSegment(RomClient& rom, const stub::Segment& segment);
// Uploads text and data, sends MEM_END(0, entry) and waits for the greeting.
RamUploadResult uploadStub(RomClient& rom, const stub::Image& image,
                           std::chrono::milliseconds greetingTimeout = std::chrono::milliseconds(3000));
// The greeting's fields, if `packet` is one.
std::optional<StubGreeting> parseGreeting(std::span<const std::uint8_t> packet);

} // namespace simclient
