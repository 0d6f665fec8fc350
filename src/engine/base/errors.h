#pragma once

#include <QString>

#include <exception>
#include <variant>

namespace engine {

// The run asks to end the way a command-line tool's exit would: bad usage
// exits with status 2. A status may be absent or, as some tools allow, a text.
struct ExitRequest {
    std::variant<std::monostate, int, QString> status;
};

// The engine's own fatal error; the message is shown to the user unchanged.
class FatalError : public std::exception {
public:
    explicit FatalError(QString message)
        : _message(std::move(message))
        , _utf8(_message.toUtf8())
    {
    }

    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// The line failed beyond what a command's own recovery absorbs: replies kept
// getting lost or garbled. At a lower rate it may hold.
class LineFailure : public FatalError {
public:
    using FatalError::FatalError;
};

// Not a byte came back, to the request or to the probes after it: the chip
// was reset, lost power or was pulled off its fixture. A lower rate cannot
// help, and the line is not to blame.
class ChipSilent : public FatalError {
public:
    // `evidence`: what was asked and how long nothing came.
    ChipSilent(QString message, QString evidence)
        : FatalError(std::move(message))
        , _evidence(std::move(evidence))
    {
    }
    const QString& evidence() const noexcept { return _evidence; }

private:
    QString _evidence;
};

} // namespace engine
