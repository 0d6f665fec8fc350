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

std::uint32_t roundUp(std::uint64_t value, std::uint32_t unit)
{
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

class Upload {
public:
    Upload(Loader& loader, const FlashImage& image, const UploadSettings& settings, const Console& console)
        : _loader(loader)
        , _image(image)
        , _settings(settings)
        , _console(console)
        , _blockSize(settings.blockSize)
    {
    }

    UploadResult run()
    {
        UploadResult result;
        std::uint32_t start = 0;
        bool first = true;
        for (;;) {
            const QByteArray compressed = compressLevel9(QByteArrayView(_image.data).sliced(start));
            if (first) {
                result.compressedSize = compressed.size();
                _console.line(QStringLiteral("Compressed %1 bytes to %2...").arg(_image.data.size()).arg(compressed.size()));
            }
            const auto written = writeFrom(start, compressed, first);
            first = false;
            if (!written)
                break;
            if (++result.recoveries > _settings.maxRecoveries)
                throw FatalError(QStringLiteral("Failed to write to target flash after %1 attempts: %2")
                                     .arg(result.recoveries)
                                     .arg(_lastProblem));
            start = *written;
            _console.detail(QStringLiteral("Recovering: %1; writing again from %2 with a new BEGIN.")
                                .arg(_lastProblem, formatAddress(_image.address + start)));
            _loader.discardInput();
        }
        result.blockSize = _blockSize;
        return result;
    }

private:
    // Sends one BEGIN and its blocks. Nothing when all went through; otherwise
    // the image offset to write again from.
    std::optional<std::uint32_t> writeFrom(std::uint32_t start, const QByteArray& compressed, bool firstBegin)
    {
        const auto remaining = static_cast<std::uint64_t>(_image.data.size()) - start;
        const std::uint32_t eraseSize = roundUp(remaining, esp32c3::kRomWriteSize);
        if (!begin(start, eraseSize, compressed.size(), firstBegin))
            return start;

        InflateCounter inflater;
        std::uint64_t acknowledged = 0;
        const auto blocks = static_cast<std::uint32_t>((compressed.size() + _blockSize - 1) / _blockSize);
        showProgress(start);
        PreparedBlock next = prepareBlock(compressed, 0, inflater);
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            const PreparedBlock current = std::move(next);
            _loader.send(current.frame);
            if (seq + 1 < blocks)
                next = prepareBlock(compressed, seq + 1, inflater);
            const auto reply = _loader.awaitReply(Op::FlashDeflData, replytime::program(current.inflated), QStringLiteral("block %1").arg(seq));
            if (!reply || !reply->ok()) {
                _lastProblem = reply ? QStringLiteral("block %1 was refused %2").arg(seq).arg(protocol::describeFailure(*reply))
                                     : QStringLiteral("no reply to block %1").arg(seq);
                if (reply)
                    _loader.problems().note(_lastProblem);
                const std::uint64_t safe = acknowledged > kUnflushedMargin ? acknowledged - kUnflushedMargin : 0;
                return start + static_cast<std::uint32_t>(safe / esp32c3::kSectorSize * esp32c3::kSectorSize);
            }
            acknowledged += current.inflated;
            showProgress(start + static_cast<std::uint32_t>(std::min<std::uint64_t>(acknowledged, remaining)));
        }
        return std::nullopt;
    }

    struct PreparedBlock {
        QByteArray frame;
        std::uint64_t inflated = 0; // what the block inflates to on the chip
    };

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

    bool begin(std::uint32_t start, std::uint32_t eraseSize, qsizetype compressedSize, bool firstBegin)
    {
        for (;;) {
            const auto blocks = static_cast<std::uint32_t>((compressedSize + _blockSize - 1) / _blockSize);
            _console.detail(QStringLiteral("FLASH_DEFL_BEGIN at %1: erase %2 bytes, %3 blocks of 0x%4 bytes.")
                                .arg(formatAddress(_image.address + start))
                                .arg(eraseSize)
                                .arg(blocks)
                                .arg(_blockSize, 0, 16));
            const auto began = Clock::now();
            const std::uint32_t offset = _image.address + start;
            const auto reply = _loader.exchange(Op::FlashDeflBegin, protocol::words({eraseSize, blocks, _blockSize, offset, 0}),
                replytime::erase(offset, eraseSize), QStringLiteral("FLASH_DEFL_BEGIN"));
            if (!reply) {
                _lastProblem = QStringLiteral("no reply to FLASH_DEFL_BEGIN");
                return false;
            }
            if (reply->ok()) {
                if (firstBegin)
                    _console.line(QStringLiteral("Took %1s to erase flash block")
                                      .arg(std::chrono::duration<double>(Clock::now() - began).count(), 0, 'f', 2));
                return true;
            }
            if (firstBegin && _blockSize > esp32c3::kRomWriteSize) {
                _console.detail(QStringLiteral("The ROM refused blocks of 0x%1 bytes %2; using 0x%3.")
                                    .arg(_blockSize, 0, 16)
                                    .arg(protocol::describeFailure(*reply))
                                    .arg(esp32c3::kRomWriteSize, 0, 16));
                _blockSize = esp32c3::kRomWriteSize;
                continue;
            }
            throw FatalError(QStringLiteral("Failed to enter compressed flash download mode %1").arg(protocol::describeFailure(*reply)));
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
    std::uint32_t _blockSize;
    QString _lastProblem;
    int _lastPercent = -1;
};

} // namespace

UploadResult uploadCompressed(Loader& loader, const FlashImage& image, const UploadSettings& settings,
    const Console& console)
{
    return Upload(loader, image, settings, console).run();
}

} // namespace engine
