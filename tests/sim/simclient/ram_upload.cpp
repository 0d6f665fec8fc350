/*
 * Loads a program into the chip's RAM through the ROM loader, starts it and waits for its
 * greeting. Each non-empty segment is announced and then sent block by block, each step waiting
 * for its reply. After the final command the client's raw bytes are read instead of parsed
 * replies, because the greeting is not a ROM reply and is searched for in everything received.
 */
#include "ram_upload.h"

#include <algorithm>

namespace simclient {

namespace {

constexpr std::uint8_t kOpMemBegin = 0x05;
constexpr std::uint8_t kOpMemEnd = 0x06;
constexpr std::uint8_t kOpMemData = 0x07;
constexpr std::size_t kGreetingSize = 16;

// A missing reply and a refusal get different texts, so callers can tell silence from an error
// code.
std::string describe(const std::optional<Reply>& reply, const char* what)
{
    if (!reply)
        return std::string(what) + ": no reply";
    return std::string(what) + ": status " + std::to_string(reply->status()) + ", error "
        + std::to_string(reply->error());
}

// Finds the greeting in what arrived, taking every C0 as a frame boundary
// (the MEM_END reply's closing C0 may still lead the buffer).
std::optional<StubGreeting> findGreeting(const Bytes& wire)
{
    auto start = std::find(wire.begin(), wire.end(), kFrameEnd);
    while (start != wire.end()) {
        const auto end = std::find(start + 1, wire.end(), kFrameEnd);
        if (end == wire.end())
            return std::nullopt;
        if (const auto packet = slipUnescape(std::span(start + 1, end))) {
            if (auto greeting = parseGreeting(*packet))
                return greeting;
        }
        // The closing C0 is tried as the next opening one. With C0 C0 greeting C0, the first pair
        // encloses nothing and the second pair holds the greeting.
        start = end;
    }
    return std::nullopt;
}

} // namespace

std::optional<StubGreeting> parseGreeting(std::span<const std::uint8_t> packet)
{
    // The size is checked first, so the four-byte comparison and the reads up to offset 15 stay
    // inside the packet.
    if (packet.size() != kGreetingSize || !std::equal(packet.begin(), packet.begin() + 4, "OHAI"))
        return std::nullopt;
    return StubGreeting{le32(packet, 4), le32(packet, 8), le32(packet, 12)};
}

std::string uploadSegment(RomClient& rom, const stub::Segment& segment)
{
    const auto size = static_cast<std::uint32_t>(segment.bytes.size());
    // Rounds up, so a partial block counts: 0x1800 bytes make one block, 0x1801 make two.
    const std::uint32_t blocks = (size + kRamBlock - 1) / kRamBlock;
    const auto begun = rom.command(kOpMemBegin, words({size, blocks, kRamBlock, segment.address}));
    if (!begun || begun->status() != 0)
        return describe(begun, "MEM_BEGIN");
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        // The last block carries only what is left, without padding: 0x2000 bytes go out as 0x1800
        // and then 0x800.
        const auto payload = segment.bytes.subspan(sequence * kRamBlock, std::min(kRamBlock, size - sequence * kRamBlock));
        const auto reply = rom.dataCommand(kOpMemData, sequence, payload);
        if (!reply || reply->status() != 0)
            return describe(reply, "MEM_DATA");
    }
    return {};
}

RamUploadResult uploadStub(RomClient& rom, const stub::Image& image, std::chrono::milliseconds greetingTimeout)
{
    RamUploadResult result;
    for (const auto* segment : {&image.text, &image.data}) {
        // An empty segment would announce zero blocks, so it is not sent at all.
        if (segment->bytes.empty())
            continue;
        result.failure = uploadSegment(rom, *segment);
        if (!result.failure.empty())
            return result;
    }
    // The ROM answers, then jumps. Its answer is not waited for on its own:
    // the greeting may come right behind it, or alone if the program took the
    // UART over before the answer was out.
    if (!rom.sendCommand(kOpMemEnd, words({0, image.entry}))) {
        result.failure = "MEM_END: the port refused it";
        return result;
    }
    Bytes wire;
    const auto deadline = std::chrono::steady_clock::now() + greetingTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds and can reach zero just before the
        // deadline; waiting at least 1 ms keeps the loop from spinning.
        const Bytes more = rom.takeRaw(std::max(left, std::chrono::milliseconds(1)));
        // Bytes pile up across reads and are searched from the start each time, since a greeting
        // may arrive in pieces.
        wire.insert(wire.end(), more.begin(), more.end());
        if ((result.greeting = findGreeting(wire)))
            return result;
        // Checked after the search, so a greeting that came just before the port vanished still
        // counts.
        if (rom.portGone())
            break;
    }
    result.failure = "no greeting from the stub";
    return result;
}

} // namespace simclient
