#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Cuts one direction of a SLIP line into the pieces a relay forwards: whole
// frames that hold a well-formed loader packet, and everything else (boot
// text, noise, stray frame ends) as raw bytes. A 0xC0 after bytes that turn
// out not to be a packet is taken as the opening of the next frame, and a run
// of 0xC0 opens one frame, so a stray 0xC0 never shifts the phase of the
// frames after it.
namespace relay {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
    std::uint8_t direction = 0; // 0: host command, 1: chip reply
    std::uint8_t opcode = 0;
    Bytes body; // unescaped: header and data
};

struct Piece {
    Bytes raw;                    // as it came over the line, frame ends included
    std::optional<Packet> packet; // set for a whole frame with a packet in it
};

class FrameSplitter {
public:
    // The pieces complete so far; bytes that may still become a frame wait.
    std::vector<Piece> feed(const std::uint8_t* data, std::size_t size);
    // Whatever is waiting, as raw bytes (the line went quiet or closed).
    Bytes flush();
    // True when all that waits is a 0xC0 that may open a frame: the closing
    // end of a frame that held no packet (our flasher's greeting), or the
    // opening of one still to come.
    bool holdsLoneEnd() const { return inFrame_ && pending_.size() == 1; }

private:
    void closeCandidate(std::vector<Piece>& out);

    bool inFrame_ = false;
    Bytes pending_; // from the opening 0xC0 on
};

// A packet's SLIP frame: C0, escaped bytes, C0.
Bytes frameOf(const Bytes& body);
// Header fields of a well-formed packet (direction, opcode, length that
// matches, at least a command's or reply's header), or nothing.
std::optional<Packet> parsePacket(const Bytes& unescaped);

} // namespace relay
