// End to end: the real window (offscreen, scripted dialogs) runs the real
// engine against the simulated chip.
#include "../app/app_probe.h"
#include "engine.h"
#include "sim_chip.h"

#include <QTest>

#include <set>

// Drives the window through AppProbe while engine::run talks to a SimChip, then checks three views
// of the result: the log lines with their tags, the status line, and the bytes in the chip's flash
// file. flash_through_window() starts a flash and polls until it ends, so the checks after it read
// a settled window. One test covers a good flash; the other is a table of failures, each followed
// by a good flash in the same window. The metatype declaration lets a FaultPlan travel through
// that table's columns.
Q_DECLARE_METATYPE(esp32c3sim::FaultPlan)

namespace {

using Lines = QList<std::pair<QString, LogTag>>;

// Has to agree with the 0x20000 in the expected command line, since the image is read back from
// here.
constexpr qint64 FLASH_OFFSET = 0x20000;
constexpr int FLASH_LIMIT_MS = 120000;
const QString HINT_OPEN = QStringLiteral("提示：串口无法打开（被占用或不存在），请关闭占用程序后重试。");

// What a user sees of one flash: the percentages shown while it ran.
struct Watched {
    // A set keeps distinct values in ascending order, so its size counts the different percentages
    // seen and its last element is the highest.
    std::set<int> percents;
    bool ended = false;
};

// Types the path, clicks start and watches the status line until the flash
// ends; presses start once more while it runs, which must change nothing.
Watched flash_through_window(AppFixture& window, const QString& firmware)
{
    App& app = *window.app;
    Watched watched;
    AppProbe::path_entry(app).setText(firmware);
    QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
    QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
    // A mouse click on a disabled button does nothing, so this direct call reaches start_flash()
    // whatever state the button is in.
    app.start_flash();
    QElapsedTimer clock;
    clock.start();
    // qWait() runs the event loop, which lets the window handle its events between polls. The time
    // limit turns a hung flash into ended == false instead of an endless loop.
    while (AppProbe::running(app) && clock.elapsed() < FLASH_LIMIT_MS) {
        const QString status = AppProbe::status_bar(app).text();
        const qsizetype at = status.indexOf(QStringLiteral("进度: "));
        // The marker is four characters long, so at + 4 is where the number starts, and chopped(1)
        // drops the one character after it. A status ending in "进度: 42%" gives "42%", then 42.
        if (at >= 0)
            watched.percents.insert(status.mid(at + 4).chopped(1).toInt());
        QTest::qWait(10);
    }
    watched.ended = !AppProbe::running(app);
    return watched;
}

// The button's label counts too: an enabled button that still shows another text is not ready for
// the next flash.
bool usable(App& app)
{
    return AppProbe::path_entry(app).isEnabled() && AppProbe::browse_btn(app).isEnabled()
        && AppProbe::start_btn(app).isEnabled() && AppProbe::start_btn(app).text() == QStringLiteral("开始烧录");
}

} // namespace

class TestWindowFlash : public QObject {
    Q_OBJECT

private slots:
    void success_writes_the_image_at_its_offset()
    {
        // With timing modelled, the flash lasts long enough for the 10 ms polling to catch several
        // different percentages.
        SimChip chip({}, true);
        const QByteArray image = test_image(256 * 1024);
        // The space in the name checks that the path reaches the engine as one argument.
        const QString firmware = chip.write_file(QStringLiteral("app v2.bin"), image);
        AppFixture window({legacy_port(chip.port())}, engine::run);
        App& app = *window.app;

        const Watched watched = flash_through_window(window, firmware);
        QVERIFY(watched.ended);
        const Lines lines = AppProbe::logged_lines(app);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(),
            (std::pair{QStringLiteral("> esptool --chip esp32c3 -p %1 -b 1500000 write-flash --flash-mode dio "
                                      "--flash-freq 80m --flash-size 4MB --force 0x20000 %2")
                           .arg(chip.port(), firmware),
                LogTag::Ok}));
        QCOMPARE(lines.last(), (std::pair{QStringLiteral("✔ 烧录完成"), LogTag::Ok}));
        QStringList texts;
        for (const auto& line : lines)
            texts << line.first;
        QCOMPARE(texts.filter(QStringLiteral("> esptool ")).size(), 1); // the presses while running started nothing
        for (const QString& stage : {QStringLiteral("Serial port "), QStringLiteral("Connecting"), QStringLiteral("Chip is ESP32-C3"),
                 QStringLiteral("Writing at 0x"), QStringLiteral("Hash of data verified.")})
            QVERIFY2(!texts.filter(stage).isEmpty(), qPrintable(stage + u'\n' + texts.join(u'\n')));

        // The percentage moved while the flash ran, and is gone afterwards.
        QVERIFY2(watched.percents.size() >= 3, qPrintable(QString::number(watched.percents.size())));
        QVERIFY(*watched.percents.rbegin() > 0);
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录完成 ✔    串口: ") + chip.port());
        QVERIFY(usable(app));
        QVERIFY2(chip.flash(FLASH_OFFSET, image.size()) == image, "the simulated flash does not hold the image");
    }

    // Qt Test pairs this with the test of the same name without "_data" and runs that test once
    // for each row.
    void failures_are_reported_and_the_next_flash_succeeds_data()
    {
        QTest::addColumn<esp32c3sim::FaultPlan>("faults");
        QTest::addColumn<bool>("port_exists");
        QTest::addColumn<QString>("failure_head");
        QTest::addColumn<bool>("whole_line"); // the head is the whole failure line
        QTest::addColumn<QStringList>("hints");

        esp32c3sim::FaultPlan silent;
        silent.silent = true;
        esp32c3sim::FaultPlan wrong_chip;
        wrong_chip.wrongChip = true;
        esp32c3sim::FaultPlan dropped;
        // Less than the 65536-byte image the test writes, so the line goes down before the write
        // is complete.
        dropped.dropAfterFlashBytes = 20000;

        // A dropped line ends in the system's own reason, so only its head is compared.
        QTest::newRow("silent chip") << silent << true
                                     << "✘ 烧录失败：Failed to connect to ESP32-C3: No serial data received." << true
                                     << QStringList{};
        QTest::newRow("wrong chip") << wrong_chip << true
                                    << "✘ 烧录失败：This chip is ESP32-S3, not ESP32-C3. Wrong --chip argument?" << true
                                    << QStringList{};
        QTest::newRow("line dropped mid-write") << dropped << true << "✘ 烧录失败：Could not read from <port>: the device was disconnected or the line went down ("
                                                << false
                                                << QStringList{};
        QTest::newRow("missing port") << esp32c3sim::FaultPlan{} << false
                                      << "✘ 烧录失败：Could not open <port>, the port is busy or doesn't exist." << true
                                      << QStringList{HINT_OPEN};
    }

    void failures_are_reported_and_the_next_flash_succeeds()
    {
        QFETCH(esp32c3sim::FaultPlan, faults);
        QFETCH(bool, port_exists);
        QFETCH(QString, failure_head);
        QFETCH(bool, whole_line);
        QFETCH(QStringList, hints);

        // Held by pointer so that this chip can be destroyed halfway through, while the window
        // lives on.
        auto failing = std::make_unique<SimChip>(faults);
        const QByteArray image = test_image(64 * 1024);
        const QString firmware = failing->write_file(QStringLiteral("app.bin"), image);
        // The missing port is named after the image inside the chip's private directory, where
        // nothing creates such a file.
        const QString port = port_exists ? failing->port() : firmware + QStringLiteral(".no-such-tty");
        // The port's path is known only at run time, so the rows carry a placeholder. Rows without
        // one pass through unchanged.
        failure_head.replace(QStringLiteral("<port>"), port);
        AppFixture window({legacy_port(port)}, engine::run);
        App& app = *window.app;

        QVERIFY(flash_through_window(window, firmware).ended);
        const Lines lines = AppProbe::logged_lines(app);
        qsizetype failure_at = -1;
        // Keeps the last match; -1 remains when no failure was logged. The check below also
        // rejects 0, so some output must come before the failure.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].first.startsWith(QStringLiteral("✘ 烧录失败：")))
                failure_at = i;
        QVERIFY2(failure_at > 0, qPrintable(lines.isEmpty() ? QString() : lines.last().first));
        if (whole_line)
            QCOMPARE(lines[failure_at].first, failure_head);
        else
            QVERIFY2(lines[failure_at].first.startsWith(failure_head), qPrintable(lines[failure_at].first));
        QCOMPARE(lines[failure_at].second, LogTag::Err);
        // Hints close the report, in table order.
        Lines expected_hints;
        for (const QString& hint : hints)
            expected_hints.append({hint, LogTag::Err});
        // For a row without hints, mid() starts at the end of the list and both sides are empty.
        QCOMPARE(lines.mid(lines.size() - hints.size()), expected_hints);
        for (const auto& line : lines.mid(failure_at))
            QCOMPARE(line.second, LogTag::Err);
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录失败 ✘    串口: ") + port);
        QVERIFY(usable(app));

        // The window is usable at once: a healthy chip takes the next flash.
        failing.reset();
        SimChip healthy;
        // The new chip has its own device path, so the port list must be replaced before
        // refresh_ports() reads it.
        window.set_ports({legacy_port(healthy.port())});
        app.refresh_ports();
        QVERIFY(flash_through_window(window, healthy.write_file(QStringLiteral("app.bin"), image)).ended);
        QCOMPARE(AppProbe::logged_lines(app).last(), (std::pair{QStringLiteral("✔ 烧录完成"), LogTag::Ok}));
        QCOMPARE(AppProbe::state_text(app), QStringLiteral("烧录完成 ✔"));
        // This chip has a flash file of its own, so a match can only come from the second flash.
        QVERIFY(healthy.flash(FLASH_OFFSET, image.size()) == image);
    }
};

// The window needs a full QApplication, which QTEST_MAIN creates when widgets are in use.
QTEST_MAIN(TestWindowFlash)
#include "tst_window_flash.moc"
