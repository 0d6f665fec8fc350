#pragma once

#include "engine.h"
#include "flash_event_queue.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

// The engine's entry, engine::run in the program; tests hand in scripted ones.
using EngineEntry = std::function<void(const QStringList& argv, const engine::OutputStreams& streams, engine::Verbosity)>;

// Runs the engine on its own thread and reports everything it does as events
// on the queue: each output chunk as written, then one "done" with the outcome.
class EsptoolWorker {
public:
    EsptoolWorker(QList<QStringList> argv_list, std::shared_ptr<FlashEventQueue> sink, EngineEntry engine);

    // Runs `run` on a new thread that nobody joins: the thread keeps its own
    // copy of the worker and the queue alive, so it may outlive the window.
    void start() const;

    // The thread body; also callable directly on the current thread.
    void run() const;

    QList<QStringList> argv_list;
    std::shared_ptr<FlashEventQueue> sink;

private:
    EngineEntry _engine;
};
