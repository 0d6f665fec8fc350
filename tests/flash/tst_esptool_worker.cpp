/*
 * Runs EsptoolWorker against scripted engines and checks what reaches the shared event queue. The
 * worker tests hand over a queue, argument vectors and an engine made from a lambda; the worker
 * calls the engine on a thread of its own, and the test polls the queue until "done" brings the
 * FlashOutcome. What the engine writes shows up as "out" and "err" events ahead of it, in the
 * order written. One test drives StreamCapture directly, with no worker. Waits for events are
 * bounded, so a lost one ends in a failed check rather than a hang.
 */
#include "base/errors.h"
#include "esptool_worker.h"
#include "scripted_engine.h"
#include "stream_capture.h"

#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FlashOutcome)
Q_DECLARE_METATYPE(EngineScript)

namespace test_failures {
// A failure type of the engine's own that the worker knows nothing about.
struct LinkLost : std::runtime_error {
    using std::runtime_error::runtime_error;
};
} // namespace test_failures

namespace {

using namespace std::chrono_literals;

// `outcome` stays empty when no "done" came within the limit.
struct Recorded {
    QList<std::pair<QString, QString>> chunks; // kind, text
    std::optional<FlashOutcome> outcome;
    int events_after_done = 0;
};

// Takes events until "done" arrives (bounded, so a lost "done" fails the test).
Recorded collect_until_done(FlashEventQueue& queue, std::chrono::milliseconds limit = 10s)
{
    Recorded recorded;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!recorded.outcome && std::chrono::steady_clock::now() < deadline) {
        std::optional<FlashEvent> event = queue.try_take();
        if (!event) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // The payload's type follows the kind: a FlashOutcome for "done", text for the rest.
        // std::get throws if the two disagree.
        if (event->kind == u"done")
            recorded.outcome = std::get<FlashOutcome>(event->payload);
        else
            recorded.chunks.append({event->kind, std::get<QString>(event->payload)});
    }
    // Counts and drops what is queued behind "done"; the tests that look at the count expect 0.
    while (queue.try_take())
        ++recorded.events_after_done;
    return recorded;
}

Recorded run_on_worker_thread(EngineEntry engine, QList<QStringList> argv_list = {{QStringLiteral("flash")}})
{
    auto queue = std::make_shared<FlashEventQueue>();
    // The worker is a temporary, gone when this statement ends, while its thread may still be
    // running. The queue is shared so that it does not depend on the worker object's life.
    EsptoolWorker(std::move(argv_list), queue, std::move(engine)).start();
    return collect_until_done(*queue);
}

FlashOutcome failure(int code, const QString& message) { return {code, message}; }

} // namespace

class TestEsptoolWorker : public QObject {
    Q_OBJECT

private slots:
    void every_ending_maps_to_one_outcome_data()
    {
        QTest::addColumn<EngineScript>("script");
        QTest::addColumn<FlashOutcome>("expected");

        // The status is copied into the script, which runs later on the worker's thread, when this
        // lambda has long returned.
        const auto exit_with = [](std::variant<std::monostate, int, QString> status) -> EngineScript {
            return [status](const QStringList&, const engine::OutputStreams&) { throw engine::ExitRequest{status}; };
        };
        QTest::newRow("returns normally") << EngineScript([](const QStringList&, const engine::OutputStreams&) {})
                                          << FlashOutcome{};
        QTest::newRow("exit without status") << exit_with(std::monostate{}) << FlashOutcome{};
        QTest::newRow("exit status 0") << exit_with(0) << FlashOutcome{};
        QTest::newRow("exit status 2") << exit_with(2) << failure(2, QStringLiteral("命令异常退出，退出码 2"));
        QTest::newRow("negative exit status") << exit_with(-7) << failure(-7, QStringLiteral("命令异常退出，退出码 -7"));
        // A text status counts as code 1, and the text itself does not reach the message.
        QTest::newRow("exit with a text status") << exit_with(QStringLiteral("usage error"))
                                                 << failure(1, QStringLiteral("命令异常退出，退出码 1"));
        // Code -1 is what a run ended by an exception reports in these rows; the message passes
        // whole, line break included.
        QTest::newRow("fatal error keeps its message")
            << EngineScript([](const QStringList&, const engine::OutputStreams&) {
                   throw engine::FatalError(QStringLiteral("Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
                                                           "[Errno 13] PermissionError: 拒绝访问"));
               })
            << failure(-1, QStringLiteral("Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
                                          "[Errno 13] PermissionError: 拒绝访问"));
        // Outside FatalError, the message is the type's full name, a colon and what().
        QTest::newRow("standard exception")
            << EngineScript([](const QStringList&, const engine::OutputStreams&) { throw std::runtime_error("boom"); })
            << failure(-1, QStringLiteral("std::runtime_error: boom"));
        // LinkLost lives in a named namespace, so its printed name is the fixed
        // `test_failures::LinkLost`.
        QTest::newRow("exception type of its own")
            << EngineScript([](const QStringList&, const engine::OutputStreams&) {
                   throw test_failures::LinkLost("serial line dropped");
               })
            << failure(-1, QStringLiteral("test_failures::LinkLost: serial line dropped"));
        // An int has no what(), so a fixed text takes its place.
        QTest::newRow("not even an exception class")
            << EngineScript([](const QStringList&, const engine::OutputStreams&) { throw 42; })
            << failure(-1, QStringLiteral("int: no description"));
    }

    void every_ending_maps_to_one_outcome()
    {
        QFETCH(EngineScript, script);
        QFETCH(FlashOutcome, expected);
        const Recorded recorded = run_on_worker_thread(scripted_engine([script](const QStringList& argv,
                                                                            const engine::OutputStreams& streams) {
            // Written before the row's script runs, so that even a script that throws at once has
            // two chunks to deliver ahead of "done".
            streams.out(QStringLiteral("Serial port COM3\n"));
            streams.err(QStringLiteral("warning\n"));
            script(argv, streams);
        }));
        // QVERIFY2 returns on failure, which keeps the next line from reading an empty optional.
        QVERIFY2(recorded.outcome.has_value(), "no done event");
        QCOMPARE(*recorded.outcome, expected);
        // Code 0 and a missing message go together: a failure has a text, a success has none.
        QCOMPARE(recorded.outcome->code == 0, !recorded.outcome->error_msg.has_value());
        // Output written before the ending arrives before "done", and nothing after it.
        const QList<std::pair<QString, QString>> chunks{{"out", "Serial port COM3\n"}, {"err", "warning\n"}};
        QCOMPARE(recorded.chunks, chunks);
        QCOMPARE(recorded.events_after_done, 0);
    }

    void silent_engine_gives_exactly_one_event()
    {
        auto calls = std::make_shared<EngineCalls>();
        const Recorded recorded = run_on_worker_thread(
            scripted_engine([](const QStringList&, const engine::OutputStreams&) {}, calls));
        QVERIFY(recorded.outcome.has_value());
        QCOMPARE(*recorded.outcome, FlashOutcome{});
        QVERIFY(recorded.chunks.isEmpty());
        QCOMPARE(recorded.events_after_done, 0);
        const std::lock_guard lock(calls->mutex);
        // The worker picks Verbose by itself: nothing handed to it here names a verbosity.
        QCOMPARE(calls->verbosities, QList<engine::Verbosity>{engine::Verbosity::Verbose});
    }

    void vectors_run_in_order_until_one_ends_the_run()
    {
        auto calls = std::make_shared<EngineCalls>();
        const QList<QStringList> argv_list{{"first"}, {"second"}, {"third"}};
        const Recorded recorded = run_on_worker_thread(
            scripted_engine(
                [](const QStringList& argv, const engine::OutputStreams& streams) {
                    // Written before the throw, so "second" still appears among the chunks.
                    streams.out(argv.first() + u'\n');
                    if (argv.first() == u"second")
                        throw engine::ExitRequest{2};
                },
                calls),
            argv_list);
        QCOMPARE(recorded.outcome->code, 2);
        const std::lock_guard lock(calls->mutex);
        // The two that ran, the failing one included; "third" never reaches the engine.
        QCOMPARE(calls->argvs, argv_list.mid(0, 2));
        const QList<std::pair<QString, QString>> chunks{{"out", "first\n"}, {"out", "second\n"}};
        QCOMPARE(recorded.chunks, chunks);
    }

    void writes_become_events_unchanged()
    {
        // A character beyond U+FFFF takes two UTF-16 units in a QString; cutting text between them
        // would break it.
        const QString surrogate_pair = QString::fromUcs4(U"\U0001D11E");
        const QStringList writes{"abc", "", "\n", "\x1b[2K\rWriting at 0x00020000... (5 %)", "烧录 ✔ " + surrogate_pair,
            "two\nlines\n"};
        const Recorded recorded = run_on_worker_thread(scripted_engine(
            [writes](const QStringList&, const engine::OutputStreams& streams) {
                for (const QString& text : writes)
                    streams.out(text);
                streams.err(QString());
                streams.err(QStringLiteral("E\n"));
            }));
        QList<std::pair<QString, QString>> expected;
        // Empty writes make no event, and line breaks do not split one: the six writes to `out`
        // give five events, the last still holding two lines.
        for (const QString& text : writes)
            if (!text.isEmpty())
                expected.append({QStringLiteral("out"), text});
        expected.append({QStringLiteral("err"), QStringLiteral("E\n")});
        QCOMPARE(recorded.chunks, expected);
    }

    void capture_counts_characters_and_is_no_terminal()
    {
        auto queue = std::make_shared<FlashEventQueue>();
        StreamCapture capture(queue, QStringLiteral("err"));
        QCOMPARE(capture.write(QString()), 0);
        QVERIFY(!queue->try_take().has_value());
        // Counted in UTF-16 units: two characters, CR and LF make 4, where UTF-8 would make 8
        // bytes.
        QCOMPARE(capture.write(QStringLiteral("固件\r\n")), 4);
        // Flushing adds no event of its own; the last check below finds the queue empty.
        capture.flush();
        QVERIFY(!capture.isatty());
        const std::optional<FlashEvent> event = queue->try_take();
        QVERIFY(event.has_value());
        QCOMPARE(event->kind, QStringLiteral("err"));
        QCOMPARE(std::get<QString>(event->payload), QStringLiteral("固件\r\n"));
        QVERIFY(!queue->try_take().has_value());
    }

    void engine_runs_on_its_own_thread_while_the_caller_goes_on()
    {
        auto gate = std::make_shared<Gate>();
        auto engine_thread = std::make_shared<std::atomic<std::thread::id>>();
        auto queue = std::make_shared<FlashEventQueue>();
        // The lambda holds the gate and the id by shared_ptr, so they stay alive for the engine's
        // thread even if a failed check ends the test early.
        EsptoolWorker({{QStringLiteral("flash")}}, queue,
            scripted_engine([gate, engine_thread](const QStringList&, const engine::OutputStreams& streams) {
                engine_thread->store(std::this_thread::get_id());
                streams.out(QStringLiteral("Connecting...\n"));
                gate->wait();
            }))
            .start();

        // start() has returned with the engine still held inside its run.
        std::optional<FlashEvent> first;
        for (int waited_ms = 0; !first && waited_ms < 10000; ++waited_ms) {
            std::this_thread::sleep_for(1ms);
            first = queue->try_take();
        }
        QVERIFY(first.has_value());
        QCOMPARE(first->kind, QStringLiteral("out"));
        // No "done" may come while the gate is shut.
        QVERIFY(!queue->try_take().has_value());
        // The id is stored before the first chunk is written, so it is set once that chunk has
        // been taken.
        QVERIFY(engine_thread->load() != std::this_thread::get_id());

        gate->open();
        const Recorded rest = collect_until_done(*queue);
        QVERIFY(rest.outcome.has_value());
        QVERIFY(rest.chunks.isEmpty());
    }

    void many_chunks_cross_threads_in_order()
    {
        constexpr int CHUNKS = 20000;
        auto queue = std::make_shared<FlashEventQueue>();
        EsptoolWorker({{QStringLiteral("flash")}}, queue,
            scripted_engine([](const QStringList&, const engine::OutputStreams& streams) {
                // Even numbers go to `out`, odd ones to `err`, so the check covers the order
                // between the two streams and not just within each.
                for (int i = 0; i < CHUNKS; ++i)
                    (i % 2 ? streams.err : streams.out)(QString::number(i));
            }))
            .start();
        // Consumed while the worker is still producing.
        const Recorded recorded = collect_until_done(*queue, 60s);
        QVERIFY(recorded.outcome.has_value());
        QCOMPARE(recorded.chunks.size(), CHUNKS);
        for (int i = 0; i < CHUNKS; ++i) {
            QCOMPARE(recorded.chunks[i].second, QString::number(i));
            QCOMPARE(recorded.chunks[i].first, QString(i % 2 ? "err" : "out"));
        }
        QCOMPARE(recorded.events_after_done, 0);
    }

    void process_streams_receive_nothing()
    {
#ifdef Q_OS_UNIX
        QTemporaryFile sink_file;
        QVERIFY(sink_file.open());
        // Text still buffered from earlier would otherwise be written into the sink after the
        // switch and spoil the size check.
        std::fflush(nullptr);
        const int saved_out = ::dup(STDOUT_FILENO);
        const int saved_err = ::dup(STDERR_FILENO);
        ::dup2(sink_file.handle(), STDOUT_FILENO);
        ::dup2(sink_file.handle(), STDERR_FILENO);
        // Results are kept and checked only after the descriptors are restored: a failing check
        // returns at once, and would leave the process writing into the sink.
        Recorded recorded[2];
        recorded[0] = run_on_worker_thread(scripted_engine([](const QStringList&, const engine::OutputStreams& streams) {
            streams.out(QStringLiteral("out\n"));
            streams.err(QStringLiteral("err\n"));
            throw std::runtime_error("unforeseen");
        }));
        recorded[1] = run_on_worker_thread(scripted_engine([](const QStringList&, const engine::OutputStreams&) {
            throw engine::ExitRequest{2};
        }));
        // Flushed while the descriptors still point at the sink, so that anything printed through
        // stdio during the runs counts.
        std::fflush(nullptr);
        ::dup2(saved_out, STDOUT_FILENO);
        ::dup2(saved_err, STDERR_FILENO);
        ::close(saved_out);
        ::close(saved_err);

        QCOMPARE(recorded[0].chunks.size(), 2);
        QCOMPARE(recorded[1].outcome->code, 2);
        // The first run's text reached the queue, as its two chunks show, and nothing reached the
        // process's own output.
        QCOMPARE(QFileInfo(sink_file.fileName()).size(), 0);
#else
        QSKIP("descriptor redirection is POSIX only");
#endif
    }
};

QTEST_GUILESS_MAIN(TestEsptoolWorker)
#include "tst_esptool_worker.moc"
