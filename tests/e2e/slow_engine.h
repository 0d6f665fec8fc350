#pragma once

#include "esptool_worker.h"

#include <QString>

#include <chrono>
#include <thread>

// An engine stand-in that keeps writing progress for up to `duration`, so a
// flash is surely still running when the test acts.
inline EngineEntry slow_scripted_engine(std::chrono::milliseconds duration)
{
    return [duration](const QStringList&, const engine::OutputStreams& streams, engine::Verbosity) {
        using namespace std::chrono_literals;
        constexpr auto STEP = 20ms;
        streams.out(QStringLiteral("Connecting...\n"));
        const int steps = static_cast<int>(duration / STEP);
        for (int step = 1; step <= steps; ++step) {
            const int percent = step * 99 / steps;
            streams.out(QStringLiteral("\rWriting at 0x%1... (%2 %)").arg(0x20000 + step * 0x400, 8, 16, QChar(u'0')).arg(percent));
            std::this_thread::sleep_for(STEP);
        }
        streams.out(QStringLiteral("\n"));
    };
}
