/*
 * Tests a flash from the press of the start button to its result in the log, the status bar and
 * the widgets. Some tests click the button and let a scripted engine run, waiting for the poll
 * timer to bring its output over. Others skip the engine: they set the running state, put events
 * into the queue and call poll() themselves, which makes the result immediate. Expected log
 * content is compared as whole lists of (text, tag) pairs, so an extra, missing or reordered line
 * fails too.
 */
#include "app_probe.h"
#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Lines = QList<std::pair<QString, LogTag>>;

// Lets a FlashOutcome be stored in a test data column and fetched back with QFETCH.
Q_DECLARE_METATYPE(FlashOutcome)

namespace {

// The echoed command up to the firmware path, which the tests append. The trailing space separates
// the two, and COM3 matches the port that the fixtures list.
const QString ECHO_FIXED_PART = QStringLiteral("> esptool --chip esp32c3 -p COM3 -b 1500000 write-flash --flash-mode dio "
                                               "--flash-freq 80m --flash-size 4MB --force 0x20000 ");
const QString HINT_OPEN = QStringLiteral("提示：串口无法打开（被占用或不存在），请关闭占用程序后重试。");
const QString HINT_DENIED = QStringLiteral("提示：串口被占用（拒绝访问），请关闭占用该串口的程序后重试。");

// Creates missing parent directories first, so a name such as "my fw/app v2.bin" works. The file
// closes, and its bytes are flushed, when the function returns.
QString make_file(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(64, '\xA5'));
    return path;
}

bool widgets_enabled(App& app)
{
    return AppProbe::path_entry(app).isEnabled() && AppProbe::browse_btn(app).isEnabled()
        && AppProbe::start_btn(app).isEnabled();
}

// Not the plain negation of widgets_enabled(), which would already hold with one widget disabled.
// Here the entry and both buttons must be disabled together.
bool widgets_disabled(App& app)
{
    return !AppProbe::path_entry(app).isEnabled() && !AppProbe::browse_btn(app).isEnabled()
        && !AppProbe::start_btn(app).isEnabled();
}

// A "done" event carries a FlashOutcome as its payload, where "out" and "err" events carry text.
void put_done(App& app, FlashOutcome outcome)
{
    AppProbe::queue(app).put({QStringLiteral("done"), std::move(outcome)});
}

} // namespace

char* toString(const FlashOutcome& outcome)
{
    return QTest::toString(QStringLiteral("{%1, %2}").arg(outcome.code).arg(outcome.error_msg.value_or("<none>")));
}

class TestFlashControl : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the order of the checks: empty path, then missing file, then missing port. Rows
    // with two problems at once prove it, since a bad path without a port must give the path's
    // warning.
    void input_problems_warn_in_order_and_change_nothing_data()
    {
        QTest::addColumn<QString>("path"); // "<file>" and "<dir>" stand for real ones
        QTest::addColumn<bool>("has_port");
        QTest::addColumn<QString>("warning");

        const QString no_path = QStringLiteral("请先选择固件文件。");
        const QString no_port = QStringLiteral("未检测到可用串口，请连接设备后重试。");
        QTest::newRow("empty path") << "" << true << no_path;
        QTest::newRow("white space only") << " \t\r\n " << true << no_path;
        QTest::newRow("empty path before no port") << "" << false << no_path;
        // The path is trimmed before it is looked up, and the warning quotes the trimmed form.
        QTest::newRow("missing file, trimmed")
            << "  /no/such/固件.bin\t" << true << QStringLiteral("固件文件不存在：/no/such/固件.bin");
        QTest::newRow("missing file before no port")
            << "/no/such/app.bin" << false << QStringLiteral("固件文件不存在：/no/such/app.bin");
        QTest::newRow("a directory is no file") << "<dir>" << true << QStringLiteral("固件文件不存在：<dir>");
        QTest::newRow("no serial port") << "<file>" << false << no_port;
    }

    void input_problems_warn_in_order_and_change_nothing()
    {
        QFETCH(QString, path);
        QFETCH(bool, has_port);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString file = make_file(dir, QStringLiteral("app.bin"));
        // The temporary directory's name is known only at run time, so the placeholders from the
        // data rows are filled in here, in the warning as well because it quotes the path.
        path.replace(QStringLiteral("<file>"), file).replace(QStringLiteral("<dir>"), dir.path());
        warning.replace(QStringLiteral("<dir>"), dir.path());

        // Shared with the scripted engine, which records its arguments here from the worker; the
        // mutex is taken before the test reads them.
        auto calls = std::make_shared<EngineCalls>();
        AppFixture window(has_port ? QList{legacy_port("COM3")} : QList<SerialPortEntry>{},
            scripted_engine([](const QStringList&, const engine::OutputStreams&) {}, calls));
        App& app = *window.app;
        AppProbe::path_entry(app).setText(path);
        const QString status_before = AppProbe::status_bar(app).text();

        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        QCOMPARE(window.dialogs.warning_calls, 1);
        QCOMPARE(window.dialogs.warning_title, QStringLiteral("提示"));
        QCOMPARE(window.dialogs.warning_text, warning);
        QVERIFY(!AppProbe::running(app));
        QVERIFY(widgets_enabled(app));
        QCOMPARE(AppProbe::status_bar(app).text(), status_before);
        QVERIFY(AppProbe::log_text(app).document()->isEmpty());
        QTest::qWait(50); // a wrongly started worker would have called the engine by now
        const std::lock_guard lock(calls->mutex);
        QVERIFY(calls->argvs.isEmpty());
    }

    // The gate stops the engine in the middle of its output, so the running state can be checked
    // without a race. The test then opens it and follows the flash to its end.
    void a_flash_runs_from_start_to_success()
    {
        QTemporaryDir dir;
        const QString firmware = make_file(dir, QStringLiteral("my fw/app v2.bin"));
        auto gate = std::make_shared<Gate>();
        auto calls = std::make_shared<EngineCalls>();
        AppFixture window({legacy_port("COM3")},
            scripted_engine(
                [gate](const QStringList&, const engine::OutputStreams& streams) {
                    streams.out(QStringLiteral("Connecting...\n"));
                    // Has no line end, so it updates the percentage but stays out of the log. The
                    // later text starts with \r and replaces it, which is why the 42 % line is
                    // missing from the expected log.
                    streams.out(QStringLiteral("\rWriting at 0x00020000... (42 %)"));
                    gate->wait();
                    streams.out(QStringLiteral("\rWriting at 0x00030000... (100 %)\n"));
                },
                calls));
        App& app = *window.app;
        AppProbe::percent(app) = 37; // left over from an earlier flash
        // The white space around the path must be gone from both the echo and the engine's
        // arguments.
        AppProbe::path_entry(app).setText(QStringLiteral("  ") + firmware + QStringLiteral(" \n"));

        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        // The echo is in the log as soon as the click returns, before any engine output has been
        // carried over.
        QCOMPARE(AppProbe::logged_lines(app), (Lines{{ECHO_FIXED_PART + firmware, LogTag::Ok}}));
        QVERIFY(AppProbe::running(app));
        QVERIFY(widgets_disabled(app));
        QCOMPARE(AppProbe::start_btn(app).text(), QStringLiteral("正在烧录…"));
        // Starting resets the percentage, so the 37 set above must show as 0%.
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("正在烧录 …    串口: COM3    进度: 0%"));

        // The poll timer carries the engine's output over while it runs.
        QTRY_COMPARE_WITH_TIMEOUT(AppProbe::status_bar(app).text(), QStringLiteral("正在烧录 …    串口: COM3    进度: 42%"), 5000);

        // A second press while running starts nothing.
        app.start_flash();
        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        // The two lines are the echo and "Connecting...". A second start would have added another
        // echo, and the 42 % text is still pending.
        QCOMPARE(AppProbe::logged_lines(app).size(), 2);

        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(!AppProbe::running(app), 5000);
        QCOMPARE(AppProbe::state_text(app), QStringLiteral("烧录完成 ✔"));
        // The percentage leaves the status bar once the flash has stopped.
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录完成 ✔    串口: COM3"));
        QVERIFY(widgets_enabled(app));
        QCOMPARE(AppProbe::start_btn(app).text(), QStringLiteral("开始烧录"));
        const Lines expected{
            {ECHO_FIXED_PART + firmware, LogTag::Ok},
            {QStringLiteral("Connecting..."), LogTag::Out},
            {QStringLiteral("Writing at 0x00030000... (100 %)"), LogTag::Out},
            {QStringLiteral("✔ 烧录完成"), LogTag::Ok},
        };
        QCOMPARE(AppProbe::logged_lines(app), expected);

        const std::lock_guard lock(calls->mutex);
        // One recorded call shows that neither start_flash() nor the click during the run reached
        // the engine.
        QCOMPARE(calls->argvs.size(), 1);
        QCOMPARE(calls->argvs.first(), AppProbe::flash_args(app));
        // The echo without "> esptool" splits into 15 words, from --chip to 0x20000; the firmware
        // path is the 16th.
        QCOMPARE(calls->argvs.first().size(), 16);
        // The path contains spaces and must still arrive as one argument.
        QCOMPARE(calls->argvs.first().last(), firmware);
    }

    // Hints are picked by fragments of the error text. Their order comes from the table and not
    // from the text: in the second row PermissionError stands first, yet the hint for a port that
    // can't be opened is expected first.
    void failure_reports_text_and_hints_in_table_order_data()
    {
        QTest::addColumn<QString>("error_msg");
        QTest::addColumn<Lines>("reported");

        const QString could_not_open = QStringLiteral("Could not open COM3, the port is busy or doesn't exist.");
        QTest::newRow("port cannot be opened")
            << could_not_open << Lines{{"✘ 烧录失败：" + could_not_open, LogTag::Err}, {HINT_OPEN, LogTag::Err}};
        QTest::newRow("both keys, hints in table order")
            << "PermissionError(13, '拒绝访问') Could not open COM3"
            << Lines{{"✘ 烧录失败：PermissionError(13, '拒绝访问') Could not open COM3", LogTag::Err},
                   {HINT_OPEN, LogTag::Err}, {HINT_DENIED, LogTag::Err}};
        // The fragments are matched with case, so the same words in small letters give the failure
        // line and no hint.
        QTest::newRow("keys in small letters match nothing")
            << "could not open, permissionerror" << Lines{{"✘ 烧录失败：could not open, permissionerror", LogTag::Err}};
        // The failure prefix goes on the first line alone; later lines of the text follow as they
        // are, in the error tag.
        QTest::newRow("several lines of failure text")
            << "A fatal error occurred: Failed to connect\nNo serial data received."
            << Lines{{"✘ 烧录失败：A fatal error occurred: Failed to connect", LogTag::Err},
                   {"No serial data received.", LogTag::Err}};
    }

    // No worker runs here. The App is put into the running state by hand, and a single poll() must
    // take the outcome, report it and release the widgets.
    void failure_reports_text_and_hints_in_table_order()
    {
        QFETCH(QString, error_msg);
        QFETCH(Lines, reported);
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        AppProbe::set_running(app, true, QStringLiteral("正在烧录 …"));
        put_done(app, {-1, error_msg});
        AppProbe::poll(app);

        QCOMPARE(AppProbe::logged_lines(app), reported);
        QVERIFY(!AppProbe::running(app));
        QVERIFY(widgets_enabled(app));
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录失败 ✘    串口: COM3"));
    }

    // The engine's last words without a line end become their own line, in their own tag.
    void pending_output_is_its_own_line_before_the_result_data()
    {
        // The tag of the second chunk decides the tag of the whole line. In the first row "usage:
        // " arrives as out and "esptool" as err, and the joined line is expected as Err.
        QTest::addColumn<LogTag>("last_tag");
        QTest::addColumn<FlashOutcome>("outcome");
        QTest::addColumn<Lines>("expected");

        QTest::newRow("before the failure line")
            << LogTag::Err << FlashOutcome{2, QStringLiteral("命令异常退出，退出码 2")}
            << Lines{{"usage: esptool", LogTag::Err}, {"✘ 烧录失败：命令异常退出，退出码 2", LogTag::Err}};
        QTest::newRow("before the success line")
            << LogTag::Out << FlashOutcome{}
            << Lines{{"usage: esptool", LogTag::Out}, {"✔ 烧录完成", LogTag::Ok}};
    }

    void pending_output_is_its_own_line_before_the_result()
    {
        QFETCH(LogTag, last_tag);
        QFETCH(FlashOutcome, outcome);
        QFETCH(Lines, expected);
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        AppProbe::set_running(app, true, QStringLiteral("正在烧录 …"));
        FlashEventQueue& queue = AppProbe::queue(app);
        queue.put({QStringLiteral("out"), QStringLiteral("usage: ")});
        // Neither chunk ends its line, so the text is still pending when the outcome behind it in
        // the queue is handled. One poll() has to take the three events in order.
        queue.put({last_tag == LogTag::Err ? QStringLiteral("err") : QStringLiteral("out"), QStringLiteral("esptool")});
        put_done(app, outcome);
        AppProbe::poll(app);
        QCOMPARE(AppProbe::logged_lines(app), expected);

        // Nothing is carried into the next flash's first line.
        AppProbe::set_running(app, true, QStringLiteral("正在烧录 …"));
        queue.put({QStringLiteral("out"), QStringLiteral("Connecting...\n")});
        AppProbe::poll(app);
        // Had the pending text survived the first result, this line would read "usage:
        // esptoolConnecting...".
        QCOMPARE(AppProbe::logged_lines(app).last(), (std::pair{QStringLiteral("Connecting..."), LogTag::Out}));
    }

    // Event kinds must match exactly, case included. The payloads are chosen to leave a trace if
    // one slipped through: a percentage for the status bar, a line for the log, and two outcomes
    // that would end the flash.
    void unknown_event_kinds_are_dropped()
    {
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        AppProbe::set_running(app, true, QStringLiteral("正在烧录 …"));
        const QString status = AppProbe::status_bar(app).text();
        FlashEventQueue& queue = AppProbe::queue(app);
        queue.put({QStringLiteral("progress"), QStringLiteral("(50 %)\n")});
        queue.put({QStringLiteral("Out"), QStringLiteral("shouting\n")});
        queue.put({QString(), FlashOutcome{}});
        queue.put({QStringLiteral("finished"), FlashOutcome{-1, QStringLiteral("Could not open")}});
        AppProbe::poll(app);
        // An empty queue shows that the events were taken and discarded, not left waiting.
        QVERIFY(!queue.try_take().has_value());
        QVERIFY(AppProbe::log_text(app).document()->isEmpty());
        QVERIFY(AppProbe::running(app));
        QCOMPARE(AppProbe::status_bar(app).text(), status);
    }

    void a_flash_after_a_failure_succeeds()
    {
        QTemporaryDir dir;
        const QString firmware = make_file(dir, QStringLiteral("app.bin"));
        // Counts the engine runs across both flashes. It is shared with the engine callback, which
        // outlives the statement that creates it, and atomic because the callback runs off the
        // test's thread.
        auto runs = std::make_shared<std::atomic<int>>(0);
        AppFixture window({legacy_port("COM3")},
            scripted_engine([runs](const QStringList&, const engine::OutputStreams& streams) {
                // fetch_add returns the old value, so the first run sees 0 and fails while the
                // second sees 1 and succeeds.
                if (runs->fetch_add(1) == 0) {
                    // Left without a line end on purpose: the text must become its own line ahead
                    // of the failure line.
                    streams.err(QStringLiteral("Serial port COM3"));
                    throw engine::FatalError(QStringLiteral("Could not open COM3, the port is busy or doesn't exist."));
                }
                streams.out(QStringLiteral("Hash of data verified.\n"));
            }));
        App& app = *window.app;
        AppProbe::path_entry(app).setText(firmware);

        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(AppProbe::state_text(app), QStringLiteral("烧录失败 ✘"), 5000);
        QVERIFY(widgets_enabled(app));
        // A click on a disabled button does nothing, so this second start also depends on the
        // failure having enabled the button again.
        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(AppProbe::state_text(app), QStringLiteral("烧录完成 ✔"), 5000);

        const QString echo = ECHO_FIXED_PART + firmware;
        // The log is kept between flashes, so both runs appear one after the other, each opened by
        // its own echo.
        const Lines expected{
            {echo, LogTag::Ok},
            {"Serial port COM3", LogTag::Err},
            {"✘ 烧录失败：Could not open COM3, the port is busy or doesn't exist.", LogTag::Err},
            {HINT_OPEN, LogTag::Err},
            {echo, LogTag::Ok},
            {"Hash of data verified.", LogTag::Out},
            {"✔ 烧录完成", LogTag::Ok},
        };
        QCOMPARE(AppProbe::logged_lines(app), expected);
    }

    void running_state_drives_widgets_and_status_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("status");
        QTest::newRow("running") << true << "正在烧录 …" << "正在烧录…" << "正在烧录 …    串口: COM3    进度: 12%";
        QTest::newRow("after success") << false << "烧录完成 ✔" << "开始烧录" << "烧录完成 ✔    串口: COM3";
        // An empty string in this column stands for no state at all. The status then keeps the
        // word it had at start-up.
        QTest::newRow("no state word keeps the last") << false << "" << "开始烧录" << "就绪    串口: COM3";
    }

    void running_state_drives_widgets_and_status()
    {
        QFETCH(bool, running);
        QFETCH(QString, state);
        QFETCH(QString, button);
        QFETCH(QString, status);
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        // Set before the state changes, because the status text is expected to show it afterwards.
        // set_running() leaves the percentage alone: the running row shows 12%, and the other rows
        // show none.
        AppProbe::percent(app) = 12;
        AppProbe::set_running(app, running, state.isEmpty() ? std::nullopt : std::optional(state));
        QCOMPARE(AppProbe::running(app), running);
        QVERIFY(running ? widgets_disabled(app) : widgets_enabled(app));
        QCOMPARE(AppProbe::start_btn(app).text(), button);
        QCOMPARE(AppProbe::status_bar(app).text(), status);
    }
};

// The test class is declared in this source file, so the moc output has to be included below it.
QTEST_MAIN(TestFlashControl)
#include "tst_flash_control.moc"
