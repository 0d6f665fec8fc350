/*
 * Sends an image uncompressed in fixed-size blocks and picks up again after a failure. run calls
 * writeFrom, which opens a write with begin and then sends one block per reply. A lost reply or a
 * refused block comes back as an image offset; recoverOnce gets it with the text in _lastProblem,
 * and the next pass starts there with a new BEGIN. Other refusals of BEGIN leave the loop as
 * exceptions.
 */
#include "write/plain_upload.h"

#include "base/errors.h"
#include "loader/esp32c3.h"
#include "write/upload_recovery.h"
#include "write/write_progress.h"

#include <algorithm>

namespace engine {

using protocol::Op;

namespace {

// What the ROM answers an encrypted BEGIN with when manual encryption is
// burnt off (protocol facts, section 13).
constexpr std::uint8_t kRomEncryptionDisabled = 0x64;

class PlainUpload {
public:
    PlainUpload(Loader& loader, const FlashImage& image, PlainForm form, const UploadSettings& settings, const Console& console)
        : _loader(loader)
        , _image(image)
        , _form(form)
        , _settings(settings)
        , _console(console)
    {
    }

    UploadResult run(std::uint32_t from)
    {
        std::uint32_t start = from;
        // The loop has no limit of its own: it ends when the last block is answered or when
        // something throws, so the recovery limit has to be enforced by recoverOnce.
        while (const auto stopped = writeFrom(start)) {
            recoverOnce(_loader, _console, _image, _result, _settings.maxRecoveries, _lastProblem, *stopped);
            start = *stopped;
        }
        _result.blockSize = esp32c3::kRomWriteSize;
        return _result;
    }

private:
    // One BEGIN and its blocks: nothing when all went through, else the
    // image offset to go on from (whole sectors the ROM answered for).
    std::optional<std::uint32_t> writeFrom(std::uint32_t start)
    {
        const auto total = static_cast<std::uint32_t>(_image.data.size());
        // An unanswered BEGIN has moved no data, so the same offset is tried again.
        if (!begin(start, total - start))
            return start;
        _progress.show(start);
        std::uint32_t seq = 0;
        // The sequence number restarts at 0 with each BEGIN, while the offset counts from the
        // start of the image.
        for (std::uint32_t offset = start; offset < total; offset += esp32c3::kRomWriteSize, ++seq) {
            // The last block may come out short: an image of 0x1900 bytes leaves 0x100 bytes at
            // 0x1800, and 0x300 bytes of fill follow. The length and checksum sent below are taken
            // after the fill.
            QByteArray block = _image.data.mid(offset, esp32c3::kRomWriteSize);
            // The ROM writes whole blocks; erased flash takes 0xFF as it is.
            block.append(esp32c3::kRomWriteSize - block.size(), '\xFF');
            const QByteArray data = protocol::words({static_cast<std::uint32_t>(block.size()), seq, 0, 0}) + block;
            const auto reply = _loader.exchange(Op::FlashData, data, replytime::program(static_cast<std::uint64_t>(block.size())),
                QStringLiteral("block %1").arg(seq), protocol::checksum(block));
            if (!reply || !reply->ok()) {
                _lastProblem = reply ? QStringLiteral("block %1 was refused %2").arg(seq).arg(protocol::describeFailure(*reply))
                                     : QStringLiteral("no reply to block %1").arg(seq);
                if (reply)
                    _loader.problems().note(_lastProblem);
                // A new BEGIN erases, so it must start on a sector boundary and the answered
                // blocks of a half-filled sector are sent again. A failure at 0x2C00 resumes at
                // 0x2000.
                return offset / esp32c3::kSectorSize * esp32c3::kSectorSize;
            }
            // The padded last block can reach past the end of the image, so the position shown is
            // capped.
            _progress.show(std::min(offset + esp32c3::kRomWriteSize, total));
        }
        return std::nullopt;
    }

    bool begin(std::uint32_t start, std::uint32_t size)
    {
        const std::uint32_t offset = _image.address + start;
        // Rounded up to match the blocks writeFrom sends: 0x1900 bytes give 0x1CFF / 0x400 = 7,
        // the last one padded.
        const std::uint32_t blocks = (size + esp32c3::kRomWriteSize - 1) / esp32c3::kRomWriteSize;
        const std::uint32_t encrypt = _form == PlainForm::ChipEncrypted ? 1 : 0;
        _console.detail(QStringLiteral("FLASH_BEGIN at %1: erase %2 bytes, %3 blocks of 0x400 bytes%4.")
                            .arg(formatAddress(offset))
                            .arg(size)
                            .arg(blocks)
                            .arg(encrypt ? QStringLiteral(", encrypted by the chip") : QString()));
        const auto reply = _loader.exchange(Op::FlashBegin, protocol::words({size, blocks, esp32c3::kRomWriteSize, offset, encrypt}),
            replytime::erase(offset, size), QStringLiteral("FLASH_BEGIN"));
        // Silence returns false and goes through run's recovery, unlike a refusal, which throws.
        if (!reply) {
            _lastProblem = QStringLiteral("no reply to FLASH_BEGIN");
            return false;
        }
        if (reply->ok())
            return true;
        // Tested before the general refusals, and only when encryption was asked for; the same
        // code on a plain write is reported as an ordinary failure.
        if (encrypt && reply->errorCode() == kRomEncryptionDisabled)
            throw EncryptionRefused(QStringLiteral("The chip refused to encrypt the image (its eFuse DIS_DOWNLOAD_MANUAL_ENCRYPT is burnt), "
                                                   "so nothing was written. Flash an image already encrypted with this chip's flash key."));
        const QString failure = QStringLiteral("Failed to enter flash download mode %1").arg(protocol::describeFailure(*reply));
        // A request garbled on the way blames the line, so the session can retry at a lower rate;
        // any other refusal is fatal.
        if (protocol::refusedAsMangled(*reply))
            throw LineFailure(failure);
        throw FatalError(failure);
    }

    Loader& _loader;
    const FlashImage& _image;
    const PlainForm _form;
    const UploadSettings& _settings;
    const Console& _console;
    UploadResult _result;
    QString _lastProblem;
    // Must stay below the references it is built from, since members are initialised in the order
    // they are declared.
    WriteProgress _progress{_console, _image};
};

} // namespace

UploadResult uploadPlain(Loader& loader, const FlashImage& image, PlainForm form, const UploadSettings& settings,
    const Console& console, std::uint32_t from)
{
    // Also covers an empty image. Past this check the unsigned total - start in writeFrom cannot
    // wrap or be zero.
    if (static_cast<qsizetype>(from) >= image.data.size())
        return {};
    return PlainUpload(loader, image, form, settings, console).run(from);
}

} // namespace engine
