#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_splitter.h"

// A relay on the serial line between a host and a target (the simulated
// chip, or the emulated one with the real ROM): the host opens the relay's
// own pseudo-terminal, the relay opens the target's. It reads SLIP both
// ways, passes everything on as it came, follows the host's line rate, and
// injects the faults it was given.
namespace relay {

struct Fault {
    enum class Kind {
        SwallowReply,   // the chip's reply frames to the Nth command of `opcode` never reach the host
        CorruptBlock,   // one data byte of the Nth command of `opcode` flipped, re-framed: a bad checksum
        SwallowCommand, // the host's Nth command of `opcode` never reaches the chip
        FlipBit,        // bit `bit` of the Nth command's packet (from its direction byte) flipped, re-framed
    };
    static constexpr unsigned kEvery = 0;

    Kind kind;
    std::uint8_t opcode;
    unsigned nth = 1; // from 1; kEvery for every such command
    std::size_t bit = 0; // FlipBit only
};

class LineRelay {
public:
    // Opens both ends and starts relaying; throws std::runtime_error.
    LineRelay(const std::string& targetDevice, std::vector<Fault> faults);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // The pseudo-terminal the host opens.
    const std::string& hostDevice() const { return hostDevice_; }
    // How many times a fault was applied so far.
    unsigned injected() const { return injected_.load(); }
    // Host commands seen, by opcode, in order (the SYNC probe included).
    std::vector<std::uint8_t> commandsSeen() const;
    void stop();

private:
    void run();
    void fromHost(const Piece& piece);
    void fromTarget(const Piece& piece);
    void passHeldEnd();
    bool matches(const Fault& fault, std::uint8_t opcode, unsigned count) const;
    bool swallowReply(std::uint8_t opcode);
    void followHostRate();
    bool writeAll(int fd, const Bytes& bytes);

    std::vector<Fault> faults_;
    int master_ = -1;
    int heldSlave_ = -1;
    int target_ = -1;
    std::string hostDevice_;
    std::uint32_t targetRate_ = 0;
    FrameSplitter hostSplitter_;
    FrameSplitter targetSplitter_;
    unsigned counts_[256] = {};
    // Commands sent and not answered yet, by opcode: a host may send the
    // next block before the chip answers the one before.
    unsigned unanswered_[256] = {};
    // A reply to drop: its opcode, how many replies of that opcode to let
    // through first (earlier commands'), and how many frames it has.
    struct PendingSwallow {
        std::uint8_t opcode = 0;
        unsigned passFirst = 0;
        unsigned frames = 0;
    };
    std::vector<PendingSwallow> swallows_;
    bool dropEmptyFrame_ = false;
    // A held 0xC0 already passed to the host; the next piece starts with it.
    bool targetEndPassed_ = false;
    std::atomic<unsigned> injected_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex seenMutex_;
    std::vector<std::uint8_t> seen_;
    std::thread thread_;
};

} // namespace relay
