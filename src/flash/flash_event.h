#pragma once

#include <QString>

#include <optional>
#include <variant>

// How one worker run ended: code 0 is success and carries no message;
// any other code always carries one.
struct FlashOutcome {
    int code = 0;
    std::optional<QString> error_msg;

    friend bool operator==(const FlashOutcome&, const FlashOutcome&) = default;
};

// One record on the worker-to-GUI queue. Kinds "out" and "err" carry an
// engine output chunk exactly as written; kind "done" carries the outcome.
struct FlashEvent {
    QString kind;
    std::variant<QString, FlashOutcome> payload;
};
