#include "board_run.h"

#include "abandonable_link.h"
#include "base/errors.h"

#include <chrono>

namespace production {

namespace {

using Clock = std::chrono::steady_clock;

// Ends a run whose chip was turned away, from inside the engine's connect.
struct TurnedAway {
    QString reason;
};

// The run itself; what it learns goes into `result` as it goes.
void write_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned,
    const BoardAdmission& admit, BoardResult& result)
{
    engine::RunEvents events;
    events.chipIdentified = [&](const QString& mac, const QStringList& security) {
        result.mac = mac;
        result.security = security;
        if (admit) {
            if (auto reason = admit(mac))
                throw TurnedAway{std::move(*reason)};
        }
        output.connected(mac);
    };
    events.writeProgress = [&](int percent) { output.writing(percent); };
    const engine::Console console(output.engine_streams(), job.verbosity, std::move(events));

    job.write.run(port, console, abandonable(job.open_link, abandoned), [&](const engine::ImageVerified& image) {
        result.bytes_written += image.writtenBytes;
        result.baud = image.baud;
        output.image_verified(image.address, image.writtenBytes);
    });
}

// The connect's own words for a port where not a byte came back to any of
// its resets and SYNCs: whatever sits there, it is no ESP32-C3 (a board's
// ROM prints its banner at least).
bool answered_nothing(const BoardResult& result, const engine::FatalError& error)
{
    return result.mac.isEmpty() && error.message().startsWith(QStringLiteral("Failed to connect to ESP32-C3: No serial data received"));
}

} // namespace

BoardResult flash_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned,
    const BoardAdmission& admit)
{
    BoardResult result;
    result.port = port;
    result.started = QDateTime::currentDateTimeUtc();
    const Clock::time_point started = Clock::now();
    output.started();
    // Whatever ended a run given up on, it was given up on.
    const auto ended = [&](BoardOutcome outcome) { return abandoned.load() ? BoardOutcome::Abandoned : outcome; };
    try {
        write_board(port, job, output, abandoned, admit, result);
        result.outcome = BoardOutcome::Passed;
    } catch (const TurnedAway& turned_away) {
        result.outcome = BoardOutcome::Skipped;
        result.error = turned_away.reason;
    } catch (const engine::ChipSilent& error) {
        result.outcome = ended(BoardOutcome::Lost);
        result.error = error.message();
    } catch (const engine::FatalError& error) {
        result.outcome = ended(answered_nothing(result, error) ? BoardOutcome::NotABoard : BoardOutcome::Failed);
        result.error = error.message();
    } catch (const std::exception& error) {
        result.outcome = ended(BoardOutcome::Failed);
        result.error = QStringLiteral("An unexpected error occurred: ") + QString::fromUtf8(error.what());
    } catch (...) {
        result.outcome = ended(BoardOutcome::Failed);
        result.error = QStringLiteral("An unexpected error occurred.");
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    output.ended(result);
    return result;
}

} // namespace production
