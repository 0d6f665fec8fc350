#include "deflate_upload.h"

#include "errors.h"
#include "esp32c3.h"
#include "zlib_stream.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

using Clock = std::chrono::steady_clock;

// The ROM may hold up to one inflate window of output before it reaches the
// flash; a restart goes back at least that far.
constexpr std::uint64_t kUnflushedMargin = 0x8000;
// Our flasher's codes for a size it will not take and a range it refuses:
// a new BEGIN with the same words cannot help.
constexpr std::uint8_t kStubBadBlockSize = 0xC2;
constexpr std::uint8_t kStubBadRange = 0xCA;

std::uint32_t roundUp(std::uint64_t value, std::uint32_t unit)
{
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

std::uint32_t sectorFloor(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value / esp32c3::kSectorSize * esp32c3::kSectorSize);
}

class Upload {
public:
    Upload(Loader& loader, const FlashImage& image, const UploadSettings& settings, const Console& console)
        : _loader(loader)
        , _image(image)
        , _settings(settings)
        , _console(console)
        , _stub(settings.flasher == Flasher::Stub)
        , _blockSize(settings.blockSize)
    {
    }

    UploadResult run(std::uint32_t from)
    {
        std::uint32_t start = from;
        bool first = true;
        for (;;) {
            const QByteArray compressed = compressLevel9(QByteArrayView(_image.data).sliced(start));
            if (first) {
                _result.compressedSize = compressed.size();
                if (from == 0)
                    _console.line(QStringLiteral("Compressed %1 bytes to %2...").arg(_image.data.size()).arg(compressed.size()));
            }
            const auto written = writeFrom(start, compressed, first);
            first = false;
            if (!written)
                break;
            if (++_result.recoveries > _settings.maxRecoveries)
                throw UploadStalled(QStringLiteral("Failed to write to target flash after %1 attempts: %2")
                                        .arg(_result.recoveries)
                                        .arg(_lastProblem),
                    *written, _result);
            start = *written;
            _console.detail(QStringLiteral("Recovering: %1; writing again from %2 with a new BEGIN.")
                                .arg(_lastProblem, formatAddress(_image.address + start)));
            _loader.discardInput();
        }
        _result.blockSize = _blockSize;
        return _result;
    }

private:
    struct PreparedBlock {
        QByteArray frame;
        std::uint64_t inflated = 0; // what the block inflates to on the chip
    };

    // Sends one BEGIN and its blocks. Nothing when all went through; otherwise
    // the image offset to write again from.
    std::optional<std::uint32_t> writeFrom(std::uint32_t start, const QByteArray& compressed, bool firstBegin)
    {
        const auto remaining = static_cast<std::uint64_t>(_image.data.size()) - start;
        if (!begin(start, remaining, compressed.size(), firstBegin))
            return start;

        InflateCounter inflater;
        std::uint64_t acknowledged = 0;
        std::uint64_t confirmed = 0;
        std::uint64_t previousInflated = 0;
        const auto blocks = static_cast<std::uint32_t>((compressed.size() + _blockSize - 1) / _blockSize);
        showProgress(start);
        PreparedBlock next = prepareBlock(compressed, 0, inflater);
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            const PreparedBlock current = std::move(next);
            bool nextPrepared = seq + 1 >= blocks;
            std::optional<protocol::Reply> reply;
            for (int attempt = 0;; ++attempt) {
                _loader.send(current.frame);
                if (!nextPrepared) {
                    next = prepareBlock(compressed, seq + 1, inflater);
                    nextPrepared = true;
                }
                reply = _loader.awaitReply(Op::FlashDeflData, blockWindow(previousInflated, current.inflated), QStringLiteral("block %1").arg(seq));
                if (!_stub || attempt >= _settings.maxResends || !worthResending(reply))
                    break;
                ++_result.resends;
                _console.detail(QStringLiteral("Sending block %1 again (%2).").arg(seq).arg(noteProblem(seq, reply)));
            }
            if (!reply || !reply->ok()) {
                noteProblem(seq, reply);
                return start + restartOffset(reply, acknowledged, confirmed);
            }
            acknowledged += current.inflated;
            confirmed = reply->value;
            previousInflated = current.inflated;
            showProgress(start + static_cast<std::uint32_t>(std::min<std::uint64_t>(acknowledged, remaining)));
        }
        if (_stub)
            return finishStubWrite(start, previousInflated, confirmed);
        return std::nullopt;
    }

    // Our flasher applied nothing of a block whose acknowledgement was lost
    // (it takes the repeat as a repeat) or that it refused as mangled.
    static bool worthResending(const std::optional<protocol::Reply>& reply)
    {
        return !reply || reply->errorCode() == protocol::kStubBadChecksum || reply->errorCode() == protocol::kStubBadLength;
    }

    QString noteProblem(std::uint32_t seq, const std::optional<protocol::Reply>& reply)
    {
        _lastProblem = reply ? QStringLiteral("block %1 was refused %2").arg(seq).arg(protocol::describeFailure(*reply))
                             : QStringLiteral("no reply to block %1").arg(seq);
        if (reply)
            _loader.problems().note(_lastProblem);
        return _lastProblem;
    }

    // Where a new BEGIN starts, from this write's start: our flasher says
    // what it wrote for good; of the ROM only the acknowledged blocks less
    // what its inflater may still hold are certain.
    std::uint32_t restartOffset(const std::optional<protocol::Reply>& reply, std::uint64_t acknowledged, std::uint64_t confirmed) const
    {
        if (_stub)
            return sectorFloor(reply ? reply->value : confirmed);
        return sectorFloor(acknowledged > kUnflushedMargin ? acknowledged - kUnflushedMargin : 0);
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

    // Through the ROM a block is answered once it is written; our flasher
    // answers once the block before it is written.
    ReplyWindow blockWindow(std::uint64_t previousInflated, std::uint64_t inflated) const
    {
        return _stub ? replytime::stubWork(previousInflated) : replytime::program(inflated);
    }

    // Framed, ready to send: done while the chip still works on the block
    // before, so the line never waits for the host.
    PreparedBlock prepareBlock(const QByteArray& compressed, std::uint32_t seq, InflateCounter& inflater) const
    {
        const qsizetype at = static_cast<qsizetype>(seq) * _blockSize;
        const QByteArrayView block = QByteArrayView(compressed).sliced(at, std::min<qsizetype>(_blockSize, compressed.size() - at));
        QByteArray data = protocol::words({static_cast<std::uint32_t>(block.size()), seq, 0, 0});
        data.append(block);
        return {Loader::frame(Op::FlashDeflData, data, protocol::checksum(block)), inflater.feed(block)};
    }

    // The ROM takes an erase size (whole 0x400 units) and erases before it
    // answers; our flasher takes the exact size and erases behind the reply.
    bool begin(std::uint32_t start, std::uint64_t remaining, qsizetype compressedSize, bool firstBegin)
    {
        const std::uint32_t size = _stub ? static_cast<std::uint32_t>(remaining) : roundUp(remaining, esp32c3::kRomWriteSize);
        const std::uint32_t offset = _image.address + start;
        bool pendingErrorSeen = false;
        for (;;) {
            const auto blocks = static_cast<std::uint32_t>((compressedSize + _blockSize - 1) / _blockSize);
            _console.detail(QStringLiteral("FLASH_DEFL_BEGIN at %1: %2 %3 bytes, %4 blocks of 0x%5 bytes.")
                                .arg(formatAddress(offset), _stub ? QStringLiteral("write") : QStringLiteral("erase"))
                                .arg(size)
                                .arg(blocks)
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
        const auto total = static_cast<std::uint64_t>(_image.data.size());
        const int percent = static_cast<int>(100 * static_cast<std::uint64_t>(done) / total);
        if (percent == _lastPercent && done != total)
            return;
        _lastPercent = percent;
        _console.progress(QStringLiteral("Writing at %1...").arg(formatAddress(_image.address + done)), percent);
    }

    Loader& _loader;
    const FlashImage& _image;
    const UploadSettings& _settings;
    const Console& _console;
    const bool _stub;
    std::uint32_t _blockSize;
    UploadResult _result;
    QString _lastProblem;
    int _lastPercent = -1;
};

} // namespace

UploadResult uploadCompressed(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console, std::uint32_t from)
{
    if (static_cast<qsizetype>(from) >= image.data.size())
        return {};
    return Upload(loader, image, settings, console).run(from);
}

} // namespace engine
