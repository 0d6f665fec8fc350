#pragma once

// The ROM-case table's vocabulary: a row is a command sequence with every
// frame it brings back, rendered as "OP VAL [+BODY] STATUS" (repeats as
// "8x ..."), and the flash afterwards. The same rows run against the
// simulated chip and the emulated one with the real ROM.

#include <QStringList>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "esp32c3sim/base/fault_plan.h"
#include "sim_fixture.h"
#include "wire_render.h"

namespace romcases {

using namespace simtest;
using simclient::words;


inline constexpr std::uint32_t kMagic = 0x1B31506F;
// The boot line and the line after it depend on the strapping pins: the
// simulated chip is strapped as a board with BOOT held low (0x4), the
// emulated one as UART0 boot (0x2). Either reads as the same token.
inline constexpr std::string_view kRebootBanner = "text ESP-ROM:esp32c3-api1-20210207|Build:Feb  7 2021|"
                                                  "rst:0x3 (RTC_SW_SYS_RST),<download mode>|";
inline constexpr std::string_view kDownloadStraps[] = {"boot:0x4 (DOWNLOAD(USB/UART0/1))|waiting for download|",
                                                      "boot:0x2 (UART0_BOOT)|wait uart0 download|"};

struct Step {
    Bytes wire;
    std::vector<std::string> expect;
    std::optional<std::uint32_t> hostBaudAfter;
    // The loader is gone by now (user code runs, or the ROM crashed): what
    // the chip prints then (an application, the ROM's panic dump) is not the
    // loader's and is left out, empty frames included. A reply would show.
    bool loaderGone = false;
};

struct FlashBytes {
    std::uint32_t offset;
    Bytes bytes;
};

struct RomCase {
    const char* name;
    esp32c3sim::FaultPlan faults;
    std::vector<Step> steps;
    std::vector<FlashBytes> flash;
    // Why the row runs on the simulator alone; null when both targets run it.
    const char* simulatorOnly = nullptr;
};

inline Bytes command(std::uint8_t opcode, const Bytes& data = {})
{
    return simclient::encodeCommand(opcode, data);
}

inline Bytes block(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return simclient::encodeCommand(opcode, simclient::dataBlock(sequence, payload), simclient::blockChecksum(payload));
}

inline Bytes badBlock(std::uint8_t opcode, std::uint32_t sequence, const Bytes& payload)
{
    return simclient::encodeCommand(opcode, simclient::dataBlock(sequence, payload),
                                    simclient::blockChecksum(payload) ^ 0x5A);
}

inline Bytes syncBody(std::size_t runLength = 32)
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), runLength, 0x55);
    return body;
}

inline std::string frame(std::uint8_t opcode, std::uint32_t value, std::string_view status, std::size_t body = 0)
{
    char text[64];
    if (body > 0)
        std::snprintf(text, sizeof text, "%02x %08x +%zu ", opcode, value, body);
    else
        std::snprintf(text, sizeof text, "%02x %08x ", opcode, value);
    return std::string(text).append(status);
}

// Where the real ROM differs by link: ESP32C3_LINK=usb runs the rows over
// the chip's USB-Serial/JTAG port, the emulator's and the simulated chip's.
inline bool overUsb()
{
    return emulator::linkUnderTest() == emulator::Link::UsbSerialJtag;
}

// The value field replies carry after SYNC until a READ_REG: SYNC's own on
// UART0; over USB the ROM leaves it 0.
inline std::uint32_t staleSyncValue()
{
    return overUsb() ? 0 : 0x20120707;
}

// The port number in the ROM's UART device record: 0 UART0, 3 USB.
inline std::uint32_t romPortNumber()
{
    return overUsb() ? 3 : 0;
}

// A reply, then on UART0 the empty frame the ROM sends after a rate change
// or before a reboot (over USB it stays in the endpoint: see
// afterHeldEmptyFrame; a reboot loses it), then anything after (a banner).
inline std::vector<std::string> thenEmptyFrame(std::string reply, std::optional<std::string> after = std::nullopt)
{
    std::vector<std::string> replies{std::move(reply)};
    if (!overUsb())
        replies.emplace_back("empty");
    if (after)
        replies.push_back(std::move(*after));
    return replies;
}

// Over USB the empty frame a rate change left in the endpoint goes out with
// the next reply, before it.
inline std::vector<std::string> afterHeldEmptyFrame(std::vector<std::string> replies)
{
    if (overUsb())
        replies.insert(replies.begin(), "empty");
    return replies;
}

inline std::vector<std::string> eightSyncReplies(std::string_view status = "00000000")
{
    return {"8x " + frame(0x08, 0x20120707, status)};
}

inline std::vector<Step> syncAndAttach()
{
    return {{command(0x08, syncBody()), eightSyncReplies(), {}},
            {command(0x0D, words({0, 0})), {frame(0x0D, staleSyncValue(), "00000000")}, {}}};
}

inline std::vector<Bytes> cut(const Bytes& stream, std::size_t size)
{
    std::vector<Bytes> parts;
    for (std::size_t at = 0; at < stream.size(); at += size)
        parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + size)));
    return parts;
}

// One line per frame (identical neighbours folded), then any text outside
// frames with its line ends shown as '|'. A body shows as its size only.
inline std::vector<std::string> render(const simclient::WireCapture& capture)
{
    std::vector<std::string> items = wirerender::renderFrames(capture, [](const simclient::Reply& reply) {
        return frame(reply.opcode, reply.value, wirerender::status(reply), reply.body().size());
    });
    if (!capture.text.empty()) {
        std::string text = capture.text;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.replace(at, 2, "|");
        for (const std::string_view straps : kDownloadStraps) {
            for (std::size_t at = text.find(straps); at != std::string::npos; at = text.find(straps, at))
                text.replace(at, straps.size(), "<download mode>|");
        }
        items.push_back("text " + text);
    }
    return items;
}

// Waits until what came back matches, or for long enough that it never will;
// then a little longer, so that frames nobody expected show up too.
inline std::vector<std::string> exchange(simclient::RomClient& client, const Step& step)
{
    return wirerender::collect(client, step.wire, step.expect, std::chrono::milliseconds(5000), [&](const Bytes& wire) {
        simclient::WireCapture capture = simclient::splitWire(wire);
        if (step.loaderGone) {
            capture.text.clear();
            std::erase_if(capture.packets, [](const Bytes& packet) { return packet.empty(); });
        }
        return render(capture);
    });
}

inline QStringList asStrings(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

std::vector<RomCase> flashCases();
std::vector<RomCase> memoryCases();
std::vector<RomCase> securityCases();

} // namespace romcases
