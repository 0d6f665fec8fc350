#include "write/deflate_upload.h"

#include "base/errors.h"
#include "loader/esp32c3.h"
#include "write/upload_recovery.h"
#include "write/write_progress.h"
#include "write/data_block.h"
#include "write/deflate_block_rules.h"
#include "write/zlib_stream.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

using Clock = std::chrono::steady_clock;

// Our flasher's codes for a size it will not take and a range it refuses:
// a new BEGIN with the same words cannot help.
constexpr std::uint8_t kStubBadBlockSize = 0xC2;
constexpr std::uint8_t kStubBadRange = 0xCA;
constexpr int kCableRecoveries = 8;

class Upload {
public:
    Upload(Loader& loader, const FlashImage& image, const UploadSettings& settings, const Console& console)
        : _loader(loader)
        , _image(image)
        , _settings(settings)
        , _console(console)
        , _stub(settings.flasher == Flasher::Stub)
        , _blockSize(settings.blockSize)
        , _watch(settings.lineWatch ? *settings.lineWatch : _ownWatch)
    {
        _watch.useLargestBlock(_blockSize);
    }

    UploadResult run(std::uint32_t from, std::shared_ptr<DeflateStream> ahead)
    {
        const std::shared_ptr<DeflateStream> whole = streamFrom(from, std::move(ahead));
        std::shared_ptr<DeflateStream> rest;
        DeflateStream* stream = whole.get();
        std::uint32_t start = from;
        for (;;) {
            const auto written = writeSilenceNamed(start, *stream, stream == whole.get());
            if (!written)
                break;
            // On a noisy cable a new BEGIN is how a block too large for the
            // line is cut again; the watch tells when the line is past that.
            const int recoveriesAllowed = _watch.cableNoisy() ? kCableRecoveries * _settings.maxRecoveries : _settings.maxRecoveries;
            recoverOnce(_loader, _console, _image, _result, recoveriesAllowed, _lastProblem, *written);
            start = *written;
            rest = std::make_shared<DeflateStream>(_image.data.sliced(start));
            stream = rest.get();
        }
        _result.compressedSize = whole->waitForSize();
        // Our flasher's blocks went out while the stream was still being made.
        // A write that goes on after a step-down said it the first time.
        if (_stub && from == 0)
            announceCompression(_result.compressedSize);
        _result.blockSize = _blockSize;
        return _result;
    }

private:
    // The stream made ahead where it compresses these very bytes; a new one
    // otherwise.
    std::shared_ptr<DeflateStream> streamFrom(std::uint32_t from, std::shared_ptr<DeflateStream> ahead) const
    {
        const QByteArray bytes = from == 0 ? _image.data : _image.data.sliced(from);
        if (ahead && ahead->source() == bytes)
            return ahead;
        ahead.reset();
        return std::make_shared<DeflateStream>(bytes);
    }

    void announceCompression(qsizetype compressedSize) const
    {
        _console.line(QStringLiteral("Compressed %1 bytes to %2...").arg(_image.data.size()).arg(compressedSize));
    }

    // The same as writeFrom; a chip that fell silent is told where.
    std::optional<std::uint32_t> writeSilenceNamed(std::uint32_t start, DeflateStream& stream, bool firstBegin)
    {
        try {
            return writeFrom(start, stream, firstBegin);
        } catch (const ChipSilent& silent) {
            throw ChipSilent(QStringLiteral("The chip stopped answering at %1: it may have been reset, lost power or been unplugged (%2).")
                                 .arg(formatAddress(_image.address + _position), silent.evidence()),
                silent.evidence());
        }
    }

    // Sends one BEGIN and its blocks. Nothing when all went through; otherwise
    // the image offset to write again from.
    std::optional<std::uint32_t> writeFrom(std::uint32_t start, DeflateStream& stream, bool firstBegin)
    {
        const auto remaining = static_cast<std::uint64_t>(_image.data.size()) - start;
        if (!begin(start, remaining, stream, firstBegin))
            return start;

        std::uint64_t acknowledged = 0;
        std::uint64_t confirmed = 0;
        std::uint64_t previousInflated = 0;
        auto beforeCurrent = std::make_shared<const InflateCounter>();
        showProgress(start);
        std::optional<DataBlock> next = cutBlock(_loader, stream, 0, 0, cutSize(), *beforeCurrent);
        for (std::uint32_t seq = 0; next; ++seq) {
            DataBlock current = std::move(*next);
            next.reset();
            std::optional<protocol::Reply> reply;
            // A block refused unread every time may be cut again, smaller;
            // one whose acknowledgement may have been lost is the flasher's
            // already and goes again as it was.
            bool alwaysRefusedUnread = true;
            int unanswered = 0;
            for (;;) {
                _loader.send(current.frame);
                if (!next)
                    next = cutBlock(_loader, stream, seq + 1, current.end(), cutSize(), *current.after);
                reply = _loader.awaitReply(Op::FlashDeflData, blockReplyWindow(_stub, _watch.suspect(), previousInflated, current.inflated), QStringLiteral("block %1").arg(seq));
                if (!_stub)
                    break;
                const bool mangled = stubWorthResending(reply);
                // Before any step-down: a block the flasher may hold already
                // must never be cut again under its sequence number.
                if (mangled)
                    alwaysRefusedUnread = alwaysRefusedUnread && reply.has_value();
                if (watchTheLine(seq, current, mangled) == LineWatch::Advice::StepDown) {
                    // The block goes again as it was at the lower rate: taken
                    // or not before, the flasher then holds it once.
                    const QString failure = QStringLiteral("Failed to write to target flash: %1").arg(_lastProblem);
                    if (!_settings.stepRateDown || !_settings.stepRateDown(failure))
                        throw UploadStalled(failure, start + sectorFloor(confirmed), _result);
                    unanswered = 0;
                    ++_result.resends;
                    continue;
                }
                unanswered = reply ? 0 : unanswered + 1;
                if (!mangled || unanswered > _settings.maxResends)
                    break;
                // Too large for the line, and maybe the flasher's already: a
                // new BEGIN from what it confirmed costs less than resending.
                if (!alwaysRefusedUnread && _watch.cableNoisy() && cutSize() < current.length)
                    break;
                ++_result.resends;
                _console.detail(QStringLiteral("Sending block %1 again (%2).").arg(seq).arg(noteProblem(seq, reply)));
                if (alwaysRefusedUnread && cutSize() < current.length) {
                    current = *cutBlock(_loader, stream, seq, current.offset, cutSize(), *beforeCurrent);
                    next.reset();
                }
            }
            if (!reply || !reply->ok()) {
                noteProblem(seq, reply);
                return start + restartOffset(_stub, reply, acknowledged, confirmed);
            }
            acknowledged += current.inflated;
            confirmed = reply->value;
            previousInflated = current.inflated;
            beforeCurrent = current.after;
            if (next && next->offset != current.end())
                next.reset();
            if (!next)
                next = cutBlock(_loader, stream, seq + 1, current.end(), cutSize(), *current.after);
            showProgress(start + static_cast<std::uint32_t>(std::min<std::uint64_t>(acknowledged, remaining)));
        }
        if (_stub)
            return finishStubWrite(start, previousInflated, confirmed);
        return std::nullopt;
    }

    // Through our flasher the size follows the line; the ROM gets the size
    // its BEGIN announced.
    std::uint32_t cutSize() const
    {
        return _stub ? std::min(_watch.blockSize(), _blockSize) : _blockSize;
    }

    // Tells the watch how a block fared and says what it makes of it: a
    // block size that changes, the cable found noisy, the rate to leave.
    LineWatch::Advice::Kind watchTheLine(std::uint32_t seq, const DataBlock& block, bool mangled)
    {
        const std::uint32_t was = cutSize();
        const LineWatch::Advice advice = _watch.blockSent(static_cast<std::uint64_t>(block.frame.size()), mangled);
        const QString cable = _watch.takeCableNote();
        if (!cable.isEmpty())
            _console.detail(cable);
        if (advice.kind == LineWatch::Advice::StepDown)
            _lastProblem = advice.why;
        else if (cutSize() < was)
            _console.detail(QStringLiteral("Blocks of 0x%1 bytes from block %2 (block %2 was mangled).").arg(cutSize(), 0, 16).arg(seq));
        else if (cutSize() > was)
            _console.detail(QStringLiteral("Blocks of 0x%1 bytes from block %2 (the last blocks went through).").arg(cutSize(), 0, 16).arg(seq + 1));
        return advice.kind;
    }

    QString noteProblem(std::uint32_t seq, const std::optional<protocol::Reply>& reply)
    {
        _lastProblem = reply ? QStringLiteral("block %1 was refused %2").arg(seq).arg(protocol::describeFailure(*reply))
                             : QStringLiteral("no reply to block %1").arg(seq);
        if (reply)
            _loader.problems().note(_lastProblem);
        return _lastProblem;
    }

    // The flasher acknowledges the last block before writing it: END waits
    // for all of it and says how much is written.
    std::optional<std::uint32_t> finishStubWrite(std::uint32_t start, std::uint64_t lastInflated, std::uint64_t confirmed)
    {
        const auto reply = _loader.exchange(Op::FlashDeflEnd, protocol::words({1}), replytime::stubWork(lastInflated),
            QStringLiteral("FLASH_DEFL_END"));
        if (!reply) {
            _console.detail(QStringLiteral("No reply to FLASH_DEFL_END; the MD5 check will tell."));
            return std::nullopt;
        }
        if (reply->ok())
            return std::nullopt;
        _lastProblem = QStringLiteral("FLASH_DEFL_END was refused %1").arg(protocol::describeFailure(*reply));
        _loader.problems().note(_lastProblem);
        return start + sectorFloor(std::max<std::uint64_t>(reply->value, confirmed));
    }

    // The ROM takes an erase size (whole 0x400 units) and erases before it
    // answers; our flasher takes the exact size and erases behind the reply.
    bool begin(std::uint32_t start, std::uint64_t remaining, DeflateStream& stream, bool firstBegin)
    {
        const std::uint32_t size = _stub ? static_cast<std::uint32_t>(remaining) : roundUp(remaining, esp32c3::kRomWriteSize);
        const std::uint32_t offset = _image.address + start;
        if (firstBegin && !_stub && start == 0)
            announceCompression(stream.waitForSize());
        bool pendingErrorSeen = false;
        for (;;) {
            const std::uint32_t blocks = announcedBlockCount(_stub, stream, _blockSize);
            _console.detail(QStringLiteral("FLASH_DEFL_BEGIN at %1: %2 %3 bytes, %4 blocks of 0x%5 bytes.")
                                .arg(formatAddress(offset), _stub ? QStringLiteral("write") : QStringLiteral("erase"))
                                .arg(size)
                                .arg(_stub ? QStringLiteral("at most %1").arg(blocks) : QString::number(blocks))
                                .arg(_blockSize, 0, 16));
            const auto began = Clock::now();
            const auto reply = _loader.exchange(Op::FlashDeflBegin, protocol::words({size, blocks, _blockSize, offset, 0}),
                _stub ? replytime::stubBegin() : replytime::erase(offset, size), QStringLiteral("FLASH_DEFL_BEGIN"));
            if (!reply) {
                _lastProblem = QStringLiteral("no reply to FLASH_DEFL_BEGIN");
                return false;
            }
            if (reply->ok()) {
                if (firstBegin && !_stub)
                    _console.line(QStringLiteral("Took %1s to erase flash block")
                                      .arg(std::chrono::duration<double>(Clock::now() - began).count(), 0, 'f', 2));
                return true;
            }
            // Our flasher reports an error of the earlier write's last work on
            // the next BEGIN and does not carry that BEGIN out.
            if (_stub && !pendingErrorSeen && reply->errorCode() != kStubBadBlockSize && reply->errorCode() != kStubBadRange) {
                pendingErrorSeen = true;
                _loader.problems().note(QStringLiteral("the earlier write failed %1").arg(protocol::describeFailure(*reply)));
                _console.detail(QStringLiteral("FLASH_DEFL_BEGIN answered an earlier error %1; sending it again.").arg(protocol::describeFailure(*reply)));
                continue;
            }
            const std::uint32_t smaller = _blockSize > esp32c3::kLargestDeflateBlock ? esp32c3::kLargestDeflateBlock : esp32c3::kRomWriteSize;
            if (firstBegin && _blockSize > smaller) {
                _console.detail(QStringLiteral("The chip refused blocks of 0x%1 bytes %2; using 0x%3.")
                                    .arg(_blockSize, 0, 16)
                                    .arg(protocol::describeFailure(*reply))
                                    .arg(smaller, 0, 16));
                _blockSize = smaller;
                continue;
            }
            const QString failure = QStringLiteral("Failed to enter compressed flash download mode %1").arg(protocol::describeFailure(*reply));
            if (protocol::refusedAsMangled(*reply))
                throw LineFailure(failure);
            throw FatalError(failure);
        }
    }

    void showProgress(std::uint32_t done)
    {
        _position = done;
        _progress.show(done);
    }

    Loader& _loader;
    const FlashImage& _image;
    const UploadSettings& _settings;
    const Console& _console;
    const bool _stub;
    std::uint32_t _blockSize;
    LineWatch _ownWatch;
    LineWatch& _watch;
    UploadResult _result;
    QString _lastProblem;
    WriteProgress _progress{_console, _image};
    std::uint32_t _position = 0; // from the image's start, acknowledged so far
};

} // namespace

UploadResult uploadCompressed(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console, std::uint32_t from, std::shared_ptr<DeflateStream> ahead)
{
    if (static_cast<qsizetype>(from) >= image.data.size())
        return {};
    return Upload(loader, image, settings, console).run(from, std::move(ahead));
}

} // namespace engine
