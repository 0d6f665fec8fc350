#pragma once

#include <QByteArray>

#include <vector>

namespace engine::slip {

constexpr char kEnd = '\xC0';
constexpr char kEsc = '\xDB';
constexpr char kEscEnd = '\xDC';
constexpr char kEscEsc = '\xDD';

// Wraps one packet in END bytes, escaping END and ESC inside it.
QByteArray encode(const QByteArray& packet);

// Turns a byte stream into frames. Bytes before the first END (a boot log)
// are dropped; empty frames and frames with a bad escape are skipped, so a
// garbled reply costs that reply only, never the framing of the next one.
class Decoder {
public:
    // Frames longer than this are noise and are thrown away.
    static constexpr qsizetype kMaxFrame = 0x11000;

    // Appends every frame completed by `bytes` to `frames`.
    void feed(const QByteArray& bytes, std::vector<QByteArray>& frames);
    void reset();

    // Frames dropped for a bad escape or an excessive length so far.
    int rejectedFrames() const { return _rejected; }

private:
    void finishFrame(std::vector<QByteArray>& frames);

    QByteArray _frame;
    bool _inFrame = false;
    bool _escaped = false;
    bool _broken = false;
    int _rejected = 0;
};

} // namespace engine::slip
