#pragma once

#include "flash_event_queue.h"

#include <QString>

#include <memory>

// Plays one of the engine's standard streams: every non-empty write becomes
// one event on the queue at once, tagged "out" or "err", text unchanged.
class StreamCapture {
public:
    StreamCapture(std::shared_ptr<FlashEventQueue> sink, QString tag);

    // Returns the number of characters given, also for an empty write.
    qsizetype write(const QString& data);
    // Nothing is buffered, so there is nothing to flush.
    void flush() { }
    // The engine must not take the log view for a terminal.
    bool isatty() const { return false; }

private:
    std::shared_ptr<FlashEventQueue> _sink;
    QString _tag;
};
