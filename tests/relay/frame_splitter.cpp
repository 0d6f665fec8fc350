#include "frame_splitter.h"

namespace relay {

namespace {

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEscape = 0xDB;
constexpr std::uint8_t kEscapedEnd = 0xDC;
constexpr std::uint8_t kEscapedEscape = 0xDD;
constexpr std::size_t kHeaderSize = 8;

std::optional<Bytes> unescape(const Bytes& content)
{
    Bytes out;
    out.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != kEscape) {
            out.push_back(content[i]);
            continue;
        }
        if (++i == content.size())
            return std::nullopt;
        if (content[i] == kEscapedEnd)
            out.push_back(kEnd);
        else if (content[i] == kEscapedEscape)
            out.push_back(kEscape);
        else
            return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<Packet> parsePacket(const Bytes& unescaped)
{
    if (unescaped.size() < kHeaderSize || unescaped[0] > 1)
        return std::nullopt;
    const std::size_t length = unescaped[2] | (std::size_t{unescaped[3]} << 8);
    if (length != unescaped.size() - kHeaderSize)
        return std::nullopt;
    return Packet{unescaped[0], unescaped[1], unescaped};
}

Bytes frameOf(const Bytes& body)
{
    Bytes out{kEnd};
    for (const std::uint8_t byte : body) {
        if (byte == kEnd)
            out.insert(out.end(), {kEscape, kEscapedEnd});
        else if (byte == kEscape)
            out.insert(out.end(), {kEscape, kEscapedEscape});
        else
            out.push_back(byte);
    }
    out.push_back(kEnd);
    return out;
}

std::vector<Piece> FrameSplitter::feed(const std::uint8_t* data, std::size_t size)
{
    std::vector<Piece> out;
    Bytes text;
    const auto flushText = [&] {
        if (!text.empty())
            out.push_back(Piece{std::move(text), std::nullopt});
        text.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (!inFrame_) {
            if (byte == kEnd) {
                flushText();
                inFrame_ = true;
                pending_.assign(1, kEnd);
            } else {
                text.push_back(byte);
            }
            continue;
        }
        if (byte != kEnd && pending_.size() == 1 && byte > 1) {
            // No packet starts so (direction 0 or 1): text after a stray or
            // empty-frame C0, passed on now rather than held.
            text.push_back(kEnd);
            text.push_back(byte);
            inFrame_ = false;
            pending_.clear();
            continue;
        }
        if (byte != kEnd) {
            pending_.push_back(byte);
            continue;
        }
        if (pending_.size() == 1) {
            // C0 C0: the first is an empty frame or a stray end; the second opens.
            out.push_back(Piece{pending_, std::nullopt});
            continue;
        }
        flushText();
        pending_.push_back(kEnd);
        closeCandidate(out);
    }
    flushText();
    return out;
}

void FrameSplitter::closeCandidate(std::vector<Piece>& out)
{
    const Bytes content(pending_.begin() + 1, pending_.end() - 1);
    const auto unescaped = unescape(content);
    const auto packet = unescaped ? parsePacket(*unescaped) : std::nullopt;
    if (packet) {
        out.push_back(Piece{std::move(pending_), packet});
        pending_.clear();
        inFrame_ = false;
        return;
    }
    // Not a packet: what came before passes as it is, and the closing C0 may
    // open the next frame.
    out.push_back(Piece{Bytes(pending_.begin(), pending_.end() - 1), std::nullopt});
    pending_.assign(1, kEnd);
}

Bytes FrameSplitter::flush()
{
    Bytes out = std::move(pending_);
    pending_.clear();
    inFrame_ = false;
    return out;
}

} // namespace relay
