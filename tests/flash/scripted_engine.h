#pragma once

#include "esptool_worker.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Holds a scripted engine inside its run until the test lets it go.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }

    // Bounded, so a broken test fails instead of hanging.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, limit, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

// What a scripted engine was asked to do, read by the test after "done".
struct EngineCalls {
    std::mutex mutex;
    QList<QStringList> argvs;
    QList<engine::Verbosity> verbosities;
};

using EngineScript = std::function<void(const QStringList& argv, const engine::OutputStreams& streams)>;

// An engine entry that records each call, then plays `script` on the caller's thread.
inline EngineEntry scripted_engine(EngineScript script, std::shared_ptr<EngineCalls> calls = std::make_shared<EngineCalls>())
{
    return [script = std::move(script), calls](const QStringList& argv, const engine::OutputStreams& streams,
               engine::Verbosity verbosity) {
        {
            const std::lock_guard lock(calls->mutex);
            calls->argvs.append(argv);
            calls->verbosities.append(verbosity);
        }
        script(argv, streams);
    };
}

// An engine that writes nothing and returns.
inline EngineEntry quiet_engine()
{
    return scripted_engine([](const QStringList&, const engine::OutputStreams&) {});
}
