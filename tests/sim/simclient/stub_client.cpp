/*
 * Sends requests to the stub over a borrowed RomClient and builds a whole compressed flash write
 * out of them. Each single request packs its arguments into bytes and goes through command, which
 * adds the checksum; an empty optional means no usable answer. write runs begin, data and end in
 * that order, and decides whether a failure calls for the same block again or for a new stream.
 * The line's baud rate is state that all calls share, and changeBaud moves it.
 */
#include "stub_client.h"

#include <algorithm>
#include <thread>

namespace simclient {

namespace {

// Refusals of a request that was not acted on: sending it again is safe.
constexpr std::uint8_t kBadCrc = 0xCB;
constexpr std::uint8_t kReceiveOverflow = 0xCE;
constexpr std::uint32_t kSector = 0x1000;

// Keeps silence apart from a refusal: an error byte of 0xCB ends the text with "error 0xCB".
std::string describe(const char* what, const std::optional<Reply>& reply)
{
    if (!reply)
        return std::string(what) + ": no reply";
    return std::string(what) + ": error 0x" + [](std::uint8_t code) {
        const char* digits = "0123456789ABCDEF";
        return std::string{digits[code >> 4], digits[code & 15]};
    }(reply->error());
}

} // namespace

std::optional<Reply> StubClient::command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout)
{
    return line_.command(opcode, data, stubRequestCrc(opcode, data), timeout);
}

std::optional<Reply> StubClient::sync()
{
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return command(stubop::kSync, body);
}

std::optional<Reply> StubClient::readRegister(std::uint32_t address)
{
    return command(stubop::kReadReg, words({address}));
}

std::optional<Reply> StubClient::spiAttach(std::uint32_t pinConfig)
{
    return command(stubop::kSpiAttach, words({pinConfig}));
}

std::optional<Reply> StubClient::setFlashSize(std::uint32_t size)
{
    return command(stubop::kSpiSetParams, words({0, size, 0x10000, 0x1000, 0x100, 0xFFFF}));
}

std::optional<Reply> StubClient::changeBaud(std::uint32_t newBaud, std::uint32_t oldBaud)
{
    auto reply = command(stubop::kChangeBaud, words({newBaud, oldBaud}));
    // The line switches only after a success reply; on a refusal or silence it stays at its old
    // rate. The pause and flush keep stray bytes from around the switch out of the next reply.
    if (reply && reply->status() == 0) {
        line_.setBaud(newBaud);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line_.flushInput();
    }
    return reply;
}

std::optional<Reply> StubClient::begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t blockSize,
                                       std::uint32_t offset)
{
    return command(stubop::kDeflBegin, words({size, blocks, blockSize, offset, 0}));
}

std::optional<Reply> StubClient::data(std::uint32_t sequence, std::span<const std::uint8_t> payload,
                                      std::chrono::milliseconds timeout)
{
    return command(stubop::kDeflData, dataBlock(sequence, payload), timeout);
}

std::optional<Reply> StubClient::end(bool reboot, std::chrono::milliseconds timeout)
{
    // The flag word is inverted: reboot == false sends 1, which keeps the stub running.
    return command(stubop::kDeflEnd, words({reboot ? 0u : 1u}), timeout);
}

std::optional<std::string> StubClient::md5(std::uint32_t address, std::uint32_t size)
{
    // The wait grows with the range: 4 MiB gives 5000 + 41943 = 46943 ms.
    const auto timeout = std::chrono::milliseconds(5000 + size / 100);
    const auto reply = command(stubop::kFlashMd5, words({address, size, 0, 0}), timeout);
    if (!reply || reply->status() != 0)
        return std::nullopt;
    const Bytes body = reply->body();
    return std::string(body.begin(), body.end());
}

StubWriteReport StubClient::write(std::uint32_t offset, std::span<const std::uint8_t> image,
                                  const StubWriteOptions& options)
{
    StubWriteReport report;
    std::size_t start = 0;
    for (;;) {
        const auto rest = image.subspan(start);
        const Bytes compressed = zlibCompress(rest);
        const std::size_t blockSize = options.blockSize;
        // Rounds up: 0x8001 compressed bytes in blocks of 0x8000 make 2 blocks, the second holding
        // 1 byte.
        const auto blocks = static_cast<std::uint32_t>((compressed.size() + blockSize - 1) / blockSize);
        const auto at = static_cast<std::uint32_t>(offset + start);
        const auto begun = begin(static_cast<std::uint32_t>(rest.size()), blocks, options.blockSize, at);
        if (!begun || begun->status() != 0) {
            report.failure = describe("FLASH_DEFL_BEGIN", begun);
            return report;
        }
        // Optional because 0 is a real answer: restart with nothing confirmed.
        std::optional<std::uint32_t> restartFrom;
        for (std::uint32_t sequence = 0; sequence < blocks && !restartFrom; ++sequence) {
            const auto payload = std::span(compressed).subspan(sequence * blockSize,
                                                               std::min(blockSize, compressed.size() - sequence * blockSize));
            for (int attempt = 0;; ++attempt) {
                const auto reply = data(sequence, payload, options.blockTimeout);
                if (reply && reply->status() == 0)
                    break;
                // Silence counts as resendable, and the block goes out again with the same
                // sequence number. With maxResends at 3 a block is sent at most 4 times; running
                // out fails the write without a restart.
                const bool resendable = !reply || reply->error() == kBadCrc || reply->error() == kReceiveOverflow;
                if (resendable && attempt < options.maxResends) {
                    ++report.resends;
                    continue;
                }
                // Another error ends this stream: setting restartFrom also stops the block loop
                // and skips END.
                if (reply && !resendable && report.restarts < options.maxRestarts) {
                    restartFrom = reply->value;
                    break;
                }
                report.failure = describe("FLASH_DEFL_DATA", reply);
                return report;
            }
        }
        if (!restartFrom) {
            const auto ended = end(false);
            if (ended && ended->status() == 0) {
                report.ok = true;
                return report;
            }
            // END can still report an error from earlier blocks, which restarts from the same
            // budget as a DATA error. Silence here is final.
            if (!ended || report.restarts >= options.maxRestarts) {
                report.failure = describe("FLASH_DEFL_END", ended);
                return report;
            }
            restartFrom = ended->value;
        }
        ++report.restarts;
        // The value is taken as counted from this BEGIN, so it is added to start. Rounding down
        // keeps start a multiple of 0x1000: from 0x4000, a value of 0x2A00 resumes at 0x6000 and
        // sends the last 0xA00 confirmed bytes again.
        start += *restartFrom / kSector * kSector;
    }
}

} // namespace simclient
