#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "esp32c3sim/rom/security_fuses.h"

namespace esp32c3sim {

// Misbehaviour to inject, each one mirroring a way real boards fail.
struct FaultPlan {
    // Never sends a byte: no banner, no replies (a dead TX line).
    bool silent = false;
    // Identifies as an ESP32-S3 (magic and chip id 9).
    bool wrongChip = false;
    // Closes the line when the flash-data payload received (FLASH_DATA and
    // FLASH_DEFL_DATA bytes after their 16-byte headers) would pass this
    // count; the block that crosses it is neither written nor answered.
    std::optional<std::uint64_t> dropAfterFlashBytes;
    // With dropAfterFlashBytes: the board is pulled off a fixture whose
    // USB bridge stays plugged in. The port stays; nothing answers on it
    // until a board is placed again (Simulator::placeNewBoard).
    bool bridgeStays = false;
    // With dropAfterFlashBytes: the chip resets there instead (a brown-out)
    // and boots its application, which does not hear the loader's frames;
    // a reset into download mode brings the ROM loader back.
    bool brownOut = false;
    // The Nth command decoded (1-based, SYNC counting once) is fully acted on,
    // but none of its reply frames reach the host, as when a reply dies on
    // the line.
    std::optional<std::uint64_t> lostReply;
    // Garbles the Nth reply frame sent (1-based; SYNC's extra replies count).
    std::optional<std::uint64_t> corruptReply;
    // A fault on the Nth command of one opcode (1-based, counting that
    // opcode's commands only, resends included), placed as the fault relay
    // places it on the real ROM: counts of one opcode do not move with the
    // probes and rate changes a fault before it brings.
    struct OpcodeFault {
        enum class Kind {
            ReplyLost,      // acted on, but its reply frames never reach the host
            CommandCorrupt, // its last data byte flipped on the line, before the chip reads it
        };
        Kind kind = Kind::ReplyLost;
        std::uint8_t opcode = 0;
        std::uint64_t nth = 1;
    };
    std::vector<OpcodeFault> opcodeFaults;
    // SPI_FLASH_MD5 answers with a digest that does not match the flash.
    bool badMd5 = false;
    // Line noise before the boot banner.
    bool bootNoise = false;
    // Extra delay before answering each command.
    std::chrono::milliseconds replyDelay{0};
    // The Nth command decoded (1-based, SYNC counting once) is answered
    // `lateReplyBy` late, as when the flash takes its datasheet maximum.
    std::optional<std::uint64_t> lateReply;
    std::chrono::milliseconds lateReplyBy{0};
    // CHANGE_BAUDRATE fails and the rate stays (ROM loader only).
    bool refuseBaudChange = false;
    // Our RAM flasher: programming the output of the Nth data block it
    // accepts (1-based, over all writes) fails halfway through the block,
    // as a worn or protected flash would. The error comes back on the next
    // reply that concerns the write.
    std::optional<std::uint64_t> programFailBlock;
    // Our RAM flasher, uploaded intact, never starts: no greeting, no replies.
    bool stubSilent = false;
    // The flash as our RAM flasher finds it. Protected: its status register's
    // block-protect bits are set (an application's doing) and clear when the
    // stub writes them. Locked: they do not clear (hardware-locked). Absent:
    // nothing answers, the ID and status read all ones. StatusStuck: the ID
    // reads fine but the status register reads 0xFF, busy (WIP) and write
    // enabled (WEL) for good.
    enum class FlashState { Normal, Protected, Locked, Absent, StatusStuck };
    FlashState flashState = FlashState::Normal;
    // The board's flash as another part reports it to our RAM flasher
    // (JEDEC ID, maker first: 0xEF4015 for a 2 MB Winbond); the flash file
    // keeps its 4 MiB. None: the GigaDevice GD25Q32, C8 40 16.
    std::optional<std::uint32_t> flashId;
    // Every erase and page program takes its datasheet maximum, not the
    // typical time.
    bool slowFlash = false;
    // Our RAM flasher: its UART's receive FIFO overflows while the Nth
    // command it decodes (1-based) arrives; that command is answered CE and
    // not acted on.
    std::optional<std::uint64_t> receiveOverflowAt;
    // A marginal line: while the line rate is above this, bits flip in both
    // directions (about one per LineGarbler::kBytesPerFlip bytes, seeded).
    std::optional<std::uint32_t> garbleAboveBaud;
    // ... only once the chip has received this many bytes from the host.
    std::uint64_t garbleAfterBytes = 0;
    // ... one flipped bit in about this many bytes; 1 makes the line dead.
    std::uint32_t garbleBytesPerFlip = 1024;
    // ... at the places this seed draws.
    std::uint64_t garbleSeed = 0;
    // The board's security eFuses (not a fault, but a board the factory left
    // so): Secure Download Mode, flash encryption, Secure Boot.
    SecurityFuses security;
};

} // namespace esp32c3sim
