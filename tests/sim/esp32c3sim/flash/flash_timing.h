#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace esp32c3sim {

// Typical erase and program times of a 4 MB SPI NOR part. Datasheet typical
// values (not maxima) of the parts found on ESP32-C3 modules:
//   Winbond W25Q32JV:    tSE 45 ms (4 KB), tBE2 150 ms (64 KB), tPP 0.4 ms
//   GigaDevice GD25Q32C: tSE 45 ms,         tBE 150 ms,          tPP ~0.6 ms
// A page program of 0.7 ms also covers the ROM's per-page command overhead,
// and leans to the slower part so that flash times are not flattered.
struct NorFlashTimings {
    std::chrono::microseconds sectorErase{45'000};
    std::chrono::microseconds blockErase{150'000};
    std::chrono::microseconds pageProgram{700};
    // Reading, for our stub's blank check: it reads with its own SPI1 user
    // transactions of 64 bytes (the controller's W0..W15 buffer), plain read
    // 0x03: 8 command + 24 address + 512 data clocks = 544 clocks, 13.6 µs
    // at the 40 MHz SPI clock md5_timing.h takes, plus about 160 CPU
    // cycles at 40 MHz (address and trigger writes, the poll, 16 words copied
    // out and compared): about 18 µs per 64 bytes, 0.28 µs a byte. An
    // estimate from the clocks, not a measurement; reading stays far cheaper
    // than erasing.
    std::chrono::nanoseconds readPerByte{280};
    // A status register write (Winbond W25Q32JV: tW 10 ms typical, 15 ms
    // at most).
    std::chrono::microseconds statusWrite{10'000};

    // The datasheet maxima (Winbond W25Q32JV: page program 3 ms, sector
    // erase 400 ms, 64 KB block erase 2 s), within the bounds our stub waits
    // (ESP-IDF's generic chip driver's: 500 ms, 600 ms, 4100 ms).
    static NorFlashTimings datasheetMaxima()
    {
        NorFlashTimings maxima;
        maxima.sectorErase = std::chrono::microseconds(400'000);
        maxima.blockErase = std::chrono::microseconds(2'000'000);
        maxima.pageProgram = std::chrono::microseconds(3'000);
        maxima.statusWrite = std::chrono::microseconds(15'000);
        return maxima;
    }
};

// How long the flash stays busy for an erase or program request. Erases use a
// 64 KB block erase wherever the range covers a whole aligned block, as the ROM
// does, and 4 KB sector erases elsewhere.
class FlashTimingModel {
public:
    static constexpr std::uint32_t kSectorSize = 0x1000;
    static constexpr std::uint32_t kBlockSize = 0x10000;
    static constexpr std::uint32_t kPageSize = 0x100;

    struct EraseOperation {
        std::uint32_t address = 0;
        std::uint32_t length = 0; // a sector or a 64 KB block
        std::chrono::nanoseconds duration{};
    };

    explicit FlashTimingModel(NorFlashTimings timings = {});

    // The erases that clear the sectors of [offset, offset + length), in
    // address order.
    std::vector<EraseOperation> eraseOperations(std::uint32_t offset, std::uint32_t length) const;
    std::chrono::nanoseconds eraseTime(std::uint32_t offset, std::uint32_t length) const;
    // Every 256-byte page the range touches costs one page program.
    std::chrono::nanoseconds programTime(std::uint32_t offset, std::uint32_t length) const;
    // For output that continues a write already under way (an inflated
    // stream): a page is paid for once, by the range that starts it.
    std::chrono::nanoseconds continuedProgramTime(std::uint32_t offset, std::uint32_t length) const;

private:
    NorFlashTimings timings_;
};

} // namespace esp32c3sim
