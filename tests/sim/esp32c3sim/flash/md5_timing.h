#pragma once

#include <chrono>
#include <cstdint>

namespace esp32c3sim {

// How long SPI_FLASH_MD5 keeps the chip busy: reading the flash, then
// hashing it with the ROM's MD5Update, on the clocks the ROM set (our
// flasher changes none). Estimates, as no datasheet or measurement gives
// them:
// - the ROM loader reads with the ROM's esp_rom_spiflash_read, 16 bytes per
//   SPI transaction (its chip record's read_sub_len); command, address and
//   128 data bits are 160 clocks, 4 us at a 40 MHz SPI clock on one line,
//   plus about 40 CPU cycles to set up the registers and copy the words out:
//   ~0.31 us per byte;
// - our RAM flasher reads with its own 64-byte SPI1 transactions, as its
//   blank check does (NorFlashTimings::readPerByte, flash_timing.h): 0.28 us
//   per byte;
// - hashing: the ROM's MD5 in plain C on RV32IMC, which has no rotate
//   instruction: about 16 cycles per byte at the 40 MHz the ROM runs at after
//   reset: 0.4 us per byte.
// The two do not overlap (the CPU polls the read): about 0.71 us per byte,
// 0.75 s per MiB, through the ROM; 0.68 us, 0.71 s per MiB, through our
// flasher. The engine's typical wait (1 s per MB) stays above both.
struct Md5Timing {
    std::chrono::nanoseconds readPerByte{310};
    std::chrono::nanoseconds hashPerByte{400};

    static Md5Timing ourFlasher() { return {std::chrono::nanoseconds(280), std::chrono::nanoseconds(400)}; }

    std::chrono::nanoseconds duration(std::uint32_t bytes) const
    {
        return (readPerByte + hashPerByte) * static_cast<std::int64_t>(bytes);
    }
};

} // namespace esp32c3sim
