/*
 * Flashes one board and turns whatever happens into a BoardResult. flash_board notes the start and
 * calls write_board, whose callbacks fill the result and inform the output while the engine works.
 * An exception becomes an outcome with an error text, and success and caught failures alike go on
 * to the duration and output.ended.
 */
#include "board_run.h"

#include "abandonable_link.h"
#include "base/errors.h"

#include <chrono>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The run itself; what it learns goes into `result` as it goes.
void write_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned,
    BoardResult& result)
{
    // The callbacks write through references, so what they stored survives an exception: a board
    // that fails after its chip was identified still has its mac in the result.
    engine::RunEvents events;
    events.chipIdentified = [&](const QString& mac, const QStringList& security) {
        result.mac = mac;
        result.security = security;
        output.connected(mac);
    };
    events.writeProgress = [&](int percent) { output.writing(percent); };
    const engine::Console console(output.engine_streams(), job.verbosity, std::move(events));

    job.write.run(port, console, abandonable(job.open_link, abandoned), [&](const engine::ImageVerified& image) {
        // Bytes add up over the images, 4096 and then 8192 giving 12288, while baud keeps the rate
        // of the last one.
        result.bytes_written += image.writtenBytes;
        result.baud = image.baud;
        output.image_verified(image.address, image.writtenBytes);
    });
}

} // namespace

BoardResult flash_board(const QString& port, const BoardJob& job, BoardOutput& output, const std::atomic<bool>& abandoned)
{
    BoardResult result;
    result.port = port;
    result.started = QDateTime::currentDateTimeUtc();
    // The duration comes from the steady clock, because the wall clock used for the start time may
    // be adjusted during a run.
    const Clock::time_point started = Clock::now();
    output.started();
    try {
        write_board(port, job, output, abandoned, result);
        result.outcome = BoardOutcome::Passed;
    } catch (const engine::FatalError& error) {
        // The flag is read only after a failure: an exception with the flag set counts as
        // abandoned whatever its message, and a run that still completes stays passed.
        result.outcome = abandoned.load() ? BoardOutcome::Abandoned : BoardOutcome::Failed;
        result.error = error.message();
    } catch (const std::exception& error) {
        result.outcome = abandoned.load() ? BoardOutcome::Abandoned : BoardOutcome::Failed;
        result.error = QStringLiteral("An unexpected error occurred: ") + QString::fromUtf8(error.what());
    } catch (...) {
        // The outcome keeps its initial value, Failed.
        result.error = QStringLiteral("An unexpected error occurred.");
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    output.ended(result);
    return result;
}

} // namespace cli
