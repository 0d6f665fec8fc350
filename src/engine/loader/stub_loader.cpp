#include "loader/stub_loader.h"

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

constexpr std::uint32_t kMemBlock = 0x1800;
// After a refused block: smaller blocks, a new MEM_BEGIN for each refusal.
constexpr std::uint32_t kMemBlockOnNoise = 0x400;
constexpr int kMemRestarts = 16;
constexpr qsizetype kGreetingSize = 24;
// The protocol this engine speaks: CRC-checked requests and replies.
constexpr std::uint32_t kProtocolVersion = 2;
const QByteArray kGreetingMagic = QByteArrayLiteral("OHAI");
// The flasher greets once it has zeroed its memory and put the flash in a
// known state: well under a millisecond on the chip with a healthy flash.
// But it first waits for the flash to be idle, up to its 64 KB erase bound
// (4.1 s: an erase a reset left suspended runs on once resumed, and a
// status register stuck at 0xFF ends there in a timeout), then up to two
// 200 ms bounds for unlocking; the emulator and a loaded host are slower.
constexpr auto kGreetingWait = 4100ms + 2 * 200ms + 1500ms;
// Block sizes a flasher of ours may offer: what every ROM takes, up to what
// the host is willing to hold back on a resend.
constexpr std::uint32_t kSmallestBlock = 0x400;
constexpr std::uint32_t kLargestBlock = 0x100000;
// The ROM's SYNC reply carries this value; our flasher's carries 0.
constexpr std::uint32_t kRomSyncValue = 0x20120707;
// The protocol's figures, for a flasher whose greeting was lost; the flash
// state it reported is unknown, and BEGIN will refuse a flash in a bad one.
constexpr StubGreeting kLostGreeting{kProtocolVersion, 0x8000, 0, 0, 0};

StubStart failed(StubStart::Outcome outcome, const QString& problem)
{
    StubStart start;
    start.outcome = outcome;
    start.problem = problem;
    return start;
}

QByteArray bytesOf(const stub::Segment& segment)
{
    return QByteArray(reinterpret_cast<const char*>(segment.bytes.data()), static_cast<qsizetype>(segment.bytes.size()));
}

// From `done` on, the rest of a segment under one MEM_BEGIN; `done` follows
// the blocks the ROM took. The failure, if any, and whether the ROM answered it.
struct PartFailure {
    QString problem;
    bool answered = false;
};

std::optional<PartFailure> uploadPart(Loader& loader, const QByteArray& bytes, std::uint32_t address, std::uint32_t blockSize,
    qsizetype& done)
{
    const auto rest = static_cast<std::uint32_t>(bytes.size() - done);
    const std::uint32_t blocks = (rest + blockSize - 1) / blockSize;
    const auto begin = loader.exchange(Op::MemBegin,
        protocol::words({rest, blocks, blockSize, address + static_cast<std::uint32_t>(done)}), replytime::quick(),
        QStringLiteral("MEM_BEGIN"));
    if (!begin)
        return PartFailure{QStringLiteral("no reply to MEM_BEGIN"), false};
    if (!begin->ok())
        return PartFailure{QStringLiteral("MEM_BEGIN was refused %1").arg(protocol::describeFailure(*begin)), true};
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const QByteArray block = bytes.mid(done, blockSize);
        QByteArray data = protocol::words({static_cast<std::uint32_t>(block.size()), seq, 0, 0});
        data.append(block);
        const QString what = QStringLiteral("MEM_DATA block %1").arg(seq);
        const auto reply = loader.exchange(Op::MemData, data, replytime::quick(), what, protocol::checksum(block));
        if (!reply)
            return PartFailure{QStringLiteral("no reply to %1").arg(what), false};
        if (!reply->ok())
            return PartFailure{QStringLiteral("%1 was refused %2").arg(what, protocol::describeFailure(*reply)), true};
        done += block.size();
    }
    return std::nullopt;
}

// One segment into RAM; the failure, if any. A block the ROM refuses (a
// noisy line spoils its checksum) used up its sequence number, so it cannot
// go again under that BEGIN; the ROM takes a new MEM_BEGIN at that block's
// address for the rest, in smaller blocks that such a line lets through more
// often. A block that got no answer ends the upload: the chip may be gone.
std::optional<QString> uploadSegment(Loader& loader, const stub::Segment& segment, const Console& console)
{
    const QByteArray bytes = bytesOf(segment);
    qsizetype done = 0;
    std::uint32_t blockSize = kMemBlock;
    for (int restart = 0;; ++restart) {
        const auto failure = uploadPart(loader, bytes, segment.address, blockSize, done);
        if (!failure)
            return std::nullopt;
        if (!failure->answered || restart == kMemRestarts)
            return failure->problem;
        loader.problems().note(failure->problem);
        blockSize = kMemBlockOnNoise;
        console.detail(QStringLiteral("%1; loading the rest from %2 in blocks of 0x%3 bytes.")
                           .arg(failure->problem, formatAddress(segment.address + static_cast<std::uint32_t>(done)))
                           .arg(blockSize, 0, 16));
    }
}

// After MEM_END: the greeting, or, when none came, a SYNC tells who is
// listening.
StubStart awaitGreeting(Loader& loader, const Console& console)
{
    std::optional<StubGreeting> greeting;
    std::optional<protocol::Reply> endReply;
    loader.awaitFrame(
        [&](const QByteArray& frame) {
            greeting = parseGreeting(frame);
            const auto reply = protocol::parseReply(frame);
            if (reply && reply->op == static_cast<std::uint8_t>(Op::MemEnd))
                endReply = reply;
            return greeting.has_value() || (endReply && !endReply->ok());
        },
        kGreetingWait);
    if (greeting && (greeting->maxBlock < kSmallestBlock || greeting->maxBlock > kLargestBlock))
        return failed(StubStart::Outcome::Unreachable,
            QStringLiteral("its greeting offers blocks of 0x%1 bytes").arg(greeting->maxBlock, 0, 16));
    if (greeting && greeting->version != kProtocolVersion)
        return failed(StubStart::Outcome::Unreachable,
            QStringLiteral("it speaks protocol version %1, not %2").arg(greeting->version).arg(kProtocolVersion));
    if (greeting) {
        StubStart start;
        start.outcome = StubStart::Outcome::Running;
        start.greeting = *greeting;
        return start;
    }
    if (endReply && !endReply->ok())
        return failed(StubStart::Outcome::RomLoader, QStringLiteral("MEM_END was refused %1").arg(protocol::describeFailure(*endReply)));

    console.detail(QStringLiteral("No greeting from the flasher within %1 ms%2; asking with SYNC who is listening.")
                       .arg(kGreetingWait.count())
                       .arg(endReply ? QString() : QStringLiteral(" (no MEM_END reply either)")));
    const auto sync = loader.exchange(Op::Sync, Loader::syncBody(), 300ms);
    if (!sync)
        return failed(StubStart::Outcome::Unreachable, QStringLiteral("no greeting and no answer to SYNC after MEM_END"));
    if (sync->value == kRomSyncValue)
        return failed(StubStart::Outcome::RomLoader, QStringLiteral("the ROM loader still answers after MEM_END"));
    console.detail(QStringLiteral("The flasher answers SYNC: its greeting was lost."));
    StubStart start;
    start.outcome = StubStart::Outcome::Running;
    start.greeting = kLostGreeting;
    return start;
}

} // namespace

std::optional<StubGreeting> parseGreeting(const QByteArray& frame)
{
    if (frame.size() != kGreetingSize || !frame.startsWith(kGreetingMagic))
        return std::nullopt;
    return StubGreeting{protocol::readWord(frame, 4), protocol::readWord(frame, 8), protocol::readWord(frame, 12),
        protocol::readWord(frame, 16), protocol::readWord(frame, 20)};
}

StubStart startStub(Loader& loader, const stub::Image& image, const Console& console)
{
    console.line(QStringLiteral("Uploading stub..."));
    for (const stub::Segment* segment : {&image.text, &image.data}) {
        if (segment->bytes.empty())
            continue;
        if (const auto problem = uploadSegment(loader, *segment, console)) {
            StubStart start = failed(StubStart::Outcome::RomLoader, *problem);
            start.uploadFailed = true;
            return start;
        }
    }
    console.line(QStringLiteral("Running stub..."));
    loader.send(loader.frame(Op::MemEnd, protocol::words({0, image.entry})));
    StubStart start = awaitGreeting(loader, console);
    if (start.outcome == StubStart::Outcome::Running) {
        loader.setRepliesPerSync(1);
        loader.setStubFraming(true);
        console.line(QStringLiteral("Stub running..."));
        console.detail(QStringLiteral("Flasher protocol version %1, blocks up to 0x%2 bytes, flash ID %3.")
                           .arg(start.greeting.version)
                           .arg(start.greeting.maxBlock, 0, 16)
                           .arg(start.greeting.flashId, 6, 16, QLatin1Char('0')));
    }
    return start;
}

} // namespace engine
