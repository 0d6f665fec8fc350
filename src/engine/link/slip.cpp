#include "link/slip.h"

namespace engine::slip {

QByteArray encode(const QByteArray& packet)
{
    QByteArray frame;
    frame.reserve(packet.size() + packet.size() / 32 + 2);
    frame.append(kEnd);
    for (const char byte : packet) {
        if (byte == kEnd) {
            frame.append(kEsc);
            frame.append(kEscEnd);
        } else if (byte == kEsc) {
            frame.append(kEsc);
            frame.append(kEscEsc);
        } else {
            frame.append(byte);
        }
    }
    frame.append(kEnd);
    return frame;
}

void Decoder::feed(const QByteArray& bytes, std::vector<QByteArray>& frames)
{
    for (const char byte : bytes) {
        if (byte == kEnd) {
            // Every END closes what came before it and opens the next frame,
            // so text between frames (a new boot log) becomes one junk frame
            // that the reply parser rejects.
            finishFrame(frames);
            _inFrame = true;
            continue;
        }
        if (!_inFrame || _broken)
            continue;
        if (_escaped) {
            _escaped = false;
            if (byte == kEscEnd)
                _frame.append(kEnd);
            else if (byte == kEscEsc)
                _frame.append(kEsc);
            else
                _broken = true;
        } else if (byte == kEsc) {
            _escaped = true;
        } else {
            _frame.append(byte);
        }
        if (_frame.size() > kMaxFrame)
            _broken = true;
    }
}

void Decoder::reset()
{
    _frame.clear();
    _inFrame = false;
    _escaped = false;
    _broken = false;
}

void Decoder::finishFrame(std::vector<QByteArray>& frames)
{
    if (_inFrame) {
        if (_broken || _escaped)
            ++_rejected;
        else if (!_frame.isEmpty())
            frames.push_back(_frame);
    }
    _frame.clear();
    _escaped = false;
    _broken = false;
}

} // namespace engine::slip
