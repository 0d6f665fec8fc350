#pragma once

// What came back over the line, as text a table can hold: one line per frame,
// "OP VAL [+BODY|=TEXT] STATUS" with the four status bytes in hex, identical
// neighbours folded as "Nx ...", then any text outside frames.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "simclient/rom_client.h"

namespace wirerender {

using Bytes = std::vector<std::uint8_t>;

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// A body of 32 lower-case hex characters (an MD5 answer) is shown as text.
inline std::string frame(std::uint8_t opcode, std::uint32_t value, std::string_view status, const Bytes& body = {})
{
    char head[32];
    std::snprintf(head, sizeof head, "%02x %08x ", opcode, value);
    std::string text(head);
    const bool digest = body.size() == 32
        && std::all_of(body.begin(), body.end(), [](std::uint8_t c) { return std::isxdigit(c) && !std::isupper(c); });
    if (digest)
        text += "=" + std::string(body.begin(), body.end()) + " ";
    else if (!body.empty())
        text += "+" + std::to_string(body.size()) + " ";
    return text.append(status);
}

// Every frame as one line, `describe(reply)` for a well-formed reply,
// identical neighbours folded as "Nx ...", then a broken frame at the end.
template <typename Describe>
std::vector<std::string> renderFrames(const simclient::WireCapture& capture, Describe describe)
{
    std::vector<std::pair<std::string, int>> folded;
    for (const Bytes& packet : capture.packets) {
        std::string item;
        const auto reply = simclient::parseReply(packet);
        if (packet.empty())
            item = "empty";
        else if (!reply || !reply->wellFormed())
            item = "malformed " + hex(packet);
        else
            item = describe(*reply);
        if (!folded.empty() && folded.back().first == item)
            ++folded.back().second;
        else
            folded.emplace_back(item, 1);
    }
    std::vector<std::string> items;
    for (const auto& [item, count] : folded)
        items.push_back(count > 1 ? std::to_string(count) + "x " + item : item);
    if (capture.badEscape)
        items.emplace_back("unfinished or broken frame");
    return items;
}

// The reply's four status bytes in hex.
inline std::string status(const simclient::Reply& reply)
{
    return hex(std::span(reply.data).last(4));
}

// `textLine` turns each line of text outside frames into what the table
// compares (an empty result drops the line).
template <typename TextLine>
std::vector<std::string> render(const simclient::WireCapture& capture, TextLine textLine)
{
    std::vector<std::string> items = renderFrames(capture, [](const simclient::Reply& reply) {
        return frame(reply.opcode, reply.value, status(reply), reply.body());
    });
    std::string text;
    for (std::size_t start = 0; start < capture.text.size();) {
        const std::size_t end = std::min(capture.text.find("\r\n", start), capture.text.size());
        const std::string line = textLine(capture.text.substr(start, end - start));
        if (!line.empty())
            text += line + "|";
        start = end + 2;
    }
    if (!text.empty())
        items.push_back("text " + text);
    return items;
}

// Sends `wire` and collects what comes back until `render(received)` gives
// `expect`, or for `patience`, after which it never will; then a little
// longer, so that frames nobody expected show up too.
template <typename Render>
std::vector<std::string> collect(simclient::RomClient& client, const Bytes& wire, const std::vector<std::string>& expect,
                                 std::chrono::milliseconds patience, Render render)
{
    using namespace std::chrono;
    if (!client.writeRaw(wire))
        return {"write failed"};
    const auto deadline = steady_clock::now() + (expect.empty() ? milliseconds(300) : patience);
    Bytes received;
    while (steady_clock::now() < deadline) {
        const Bytes more = client.takeRaw(milliseconds(20));
        received.insert(received.end(), more.begin(), more.end());
        if (!expect.empty() && render(received) == expect)
            break;
    }
    const Bytes late = client.takeRaw(milliseconds(50));
    received.insert(received.end(), late.begin(), late.end());
    return render(received);
}

template <typename TextLine>
std::vector<std::string> exchange(simclient::RomClient& client, const Bytes& wire,
                                  const std::vector<std::string>& expect, TextLine textLine)
{
    return collect(client, wire, expect, std::chrono::milliseconds(8000),
                   [&](const Bytes& received) { return render(simclient::splitWire(received), textLine); });
}

} // namespace wirerender
