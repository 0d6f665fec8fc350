#include "loader.h"

#include "errors.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;
using protocol::Reply;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSyncTimeout = 100ms;
constexpr int kExtraSyncReplies = 7;
constexpr qsizetype kBootLogLimit = 4096;

QByteArray syncBody()
{
    QByteArray body = QByteArray::fromHex("07071220");
    body.append(32, '\x55');
    return body;
}

} // namespace

Loader::Loader(SerialLink& link, const Console& console)
    : _link(link)
    , _console(console)
{
}

std::optional<Reply> Loader::exchange(Op op, const QByteArray& data, std::chrono::milliseconds timeout,
    std::uint32_t checksumValue)
{
    const QByteArray frame = slip::encode(protocol::command(op, data, checksumValue));
    _link.write(frame);
    _counters.bytesWritten += static_cast<std::uint64_t>(frame.size());
    ++_counters.commands;
    return awaitReply(static_cast<std::uint8_t>(op), timeout);
}

Reply Loader::request(Op op, const QByteArray& data, const QString& action, std::chrono::milliseconds timeout,
    int attempts)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (const auto reply = exchange(op, data, timeout)) {
            if (!reply->ok())
                throw FatalError(QStringLiteral("Failed to %1 %2").arg(action, protocol::describeFailure(*reply)));
            return *reply;
        }
        _console.detail(QStringLiteral("No reply to the request to %1 (try %2 of %3).").arg(action).arg(attempt).arg(attempts));
    }
    throw FatalError(QStringLiteral("Failed to %1: The chip stopped responding.").arg(action));
}

bool Loader::sync()
{
    const auto reply = exchange(Op::Sync, syncBody(), kSyncTimeout);
    if (!reply || !reply->ok())
        return false;
    _keepBootLog = false;
    int drained = 0;
    while (drained < kExtraSyncReplies && awaitReply(static_cast<std::uint8_t>(Op::Sync), kSyncTimeout))
        ++drained;
    return true;
}

std::uint32_t Loader::readRegister(std::uint32_t address)
{
    return request(Op::ReadReg, protocol::words({address}),
        QStringLiteral("read register 0x%1").arg(address, 8, 16, QLatin1Char('0')))
        .value;
}

void Loader::writeRegister(std::uint32_t address, std::uint32_t value)
{
    request(Op::WriteReg, protocol::words({address, value, 0xFFFFFFFF, 0}),
        QStringLiteral("write register 0x%1").arg(address, 8, 16, QLatin1Char('0')));
}

void Loader::discardInput()
{
    _link.discardInput();
    _decoder.reset();
    _frames.clear();
}

QByteArray Loader::takeBootLog()
{
    return std::exchange(_bootLog, {});
}

void Loader::collectBootLog(std::chrono::milliseconds timeout)
{
    receive(timeout);
    _frames.clear();
}

std::optional<Reply> Loader::awaitReply(std::uint8_t op, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (!_frames.empty()) {
            const QByteArray frame = std::move(_frames.front());
            _frames.pop_front();
            const auto reply = protocol::parseReply(frame);
            if (reply && reply->op == op)
                return reply;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return std::nullopt;
        receive(left);
    }
}

void Loader::receive(std::chrono::milliseconds timeout)
{
    const QByteArray bytes = _link.read(timeout);
    _counters.bytesRead += static_cast<std::uint64_t>(bytes.size());
    if (_keepBootLog && _bootLog.size() < kBootLogLimit)
        _bootLog.append(bytes.left(kBootLogLimit - _bootLog.size()));
    std::vector<QByteArray> frames;
    _decoder.feed(bytes, frames);
    _frames.insert(_frames.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

} // namespace engine
