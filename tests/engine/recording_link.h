#pragma once

// A serial link with no port behind it: it notes every control-line change
// and pause, answers from a script, and can refuse the lines like a pty.

#include "link/serial_link.h"
#include "link/slip.h"
#include "loader/protocol.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <thread>

namespace enginetest {

class RecordingLink : public engine::SerialLink {
public:
    explicit RecordingLink(QString name = QStringLiteral("COM3"), bool linesWork = true, bool usbSerialJtag = false)
        : _name(std::move(name))
        , _linesWork(linesWork)
        , _usbSerialJtag(usbSerialJtag)
    {
    }

    QStringList events;          // "D1", "R0", "W100", "B1500000"
    QList<QByteArray> written;   // every write, as sent
    QByteArray incoming;              // what the next read returns
    std::deque<QByteArray> answers;   // each write adds the next one to `incoming`
    bool baudRatesWork = true;
    // When set, answers every request packet (unframed) in place of `answers`.
    std::function<QByteArray(const QByteArray& packet)> responder;

    QString portName() const override { return _name; }
    bool isUsbSerialJtag() const override { return _usbSerialJtag; }
    void write(const QByteArray& bytes) override
    {
        written << bytes;
        if (responder) {
            std::vector<QByteArray> packets;
            _decoder.feed(bytes, packets);
            for (const QByteArray& packet : packets)
                incoming += responder(packet);
        } else if (!answers.empty()) {
            incoming += answers.front();
            answers.pop_front();
        }
    }

    QByteArray read(std::chrono::milliseconds timeout) override
    {
        if (incoming.isEmpty())
            std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
        return std::exchange(incoming, {});
    }

    void discardInput() override {}
    bool setBaudRate(std::uint32_t baud) override
    {
        events << QStringLiteral("B%1").arg(baud);
        return baudRatesWork;
    }
    bool setDtr(bool asserted) override
    {
        events << (asserted ? QStringLiteral("D1") : QStringLiteral("D0"));
        return _linesWork;
    }
    bool setRts(bool asserted) override
    {
        events << (asserted ? QStringLiteral("R1") : QStringLiteral("R0"));
        return _linesWork;
    }
    void pause(std::chrono::milliseconds duration) override { events << QStringLiteral("W%1").arg(duration.count()); }

private:
    engine::slip::Decoder _decoder;
    QString _name;
    bool _linesWork;
    bool _usbSerialJtag;
};

// Hands a test-owned link to code that takes ownership of the link it opens,
// so the recording outlives the run.
class BorrowedLink : public engine::SerialLink {
public:
    explicit BorrowedLink(engine::SerialLink& link)
        : _link(link)
    {
    }
    QString portName() const override { return _link.portName(); }
    bool isUsbSerialJtag() const override { return _link.isUsbSerialJtag(); }
    void write(const QByteArray& bytes) override { _link.write(bytes); }
    QByteArray read(std::chrono::milliseconds timeout) override { return _link.read(timeout); }
    void discardInput() override { _link.discardInput(); }
    bool setBaudRate(std::uint32_t baud) override { return _link.setBaudRate(baud); }
    bool setDtr(bool asserted) override { return _link.setDtr(asserted); }
    bool setRts(bool asserted) override { return _link.setRts(asserted); }
    void pause(std::chrono::milliseconds duration) override { _link.pause(duration); }

private:
    engine::SerialLink& _link;
};

// A ROM reply frame as the chip sends it.
inline QByteArray replyFrame(engine::protocol::Op op, const QByteArray& payload = {}, std::uint32_t value = 0, char status = 0)
{
    QByteArray packet;
    packet.append('\x01');
    packet.append(static_cast<char>(op));
    const qsizetype length = payload.size() + 4;
    packet.append(static_cast<char>(length & 0xFF));
    packet.append(static_cast<char>(length >> 8));
    packet.append(engine::protocol::words({value}));
    packet.append(payload);
    packet.append(status);
    packet.append(QByteArray(3, '\0'));
    return engine::slip::encode(packet);
}

} // namespace enginetest
