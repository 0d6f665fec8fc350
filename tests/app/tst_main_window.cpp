/*
 * Tests the main window as the user sees it: sizes and spacing, log colours and scrolling, the
 * status bar, the browse and close dialogs, and two start-up helpers. Layout tests show the window
 * and wait until it is exposed, because geometry is settled only then. Log tests mostly feed text
 * straight into the App through AppProbe, while one goes through the event queue and relies on the
 * App's own timer. Dialog answers are set on the fixture before the action that asks for them.
 */
#include "app_probe.h"
#include "log_view_style.h"
#include "startup.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>

namespace {

// Deletion requested with deleteLater() waits for the event loop. Sending these events by hand
// lets a test see the result of a close at once; the null receiver means events for any object.
void process_deferred_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns the first group box with this title, or null if there is none, so callers check the
// result before using it.
QGroupBox* group_titled(QWidget* root, const QString& title)
{
    for (QGroupBox* group : root->findChildren<QGroupBox*>())
        if (group->title() == title)
            return group;
    return nullptr;
}

// Text and colour of each line in the log view.
QList<std::pair<QString, QColor>> logged_lines(QPlainTextEdit& view)
{
    QList<std::pair<QString, QColor>> lines;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        // An empty block has no fragment, so there would be no colour to read from it.
        if (block.text().isEmpty())
            continue;
        lines.append({block.text(), block.begin().fragment().charFormat().foreground().color()});
    }
    return lines;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void title_and_sizes()
    {
        AppFixture window;
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        QCOMPARE(window.root->windowTitle(), QStringLiteral("VORKA固件烧录工具 v2.0.0"));
        QCOMPARE(window.root->size(), QSize(760, 520));
        QCOMPARE(window.root->minimumSize(), QSize(560, 360));
        // Asks for less than the minimum; the window must stop at 560 x 360.
        window.root->resize(100, 100);
        QCOMPARE(window.root->size(), QSize(560, 360));
    }

    void layout_of_groups_and_status_bar()
    {
        AppFixture window;
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        QGroupBox* firmware = group_titled(window.root, QStringLiteral("固件文件"));
        QGroupBox* log = group_titled(window.root, QStringLiteral("烧录日志"));
        QVERIFY(firmware && log);
        QCOMPARE(firmware->geometry().topLeft(), QPoint(8, 6));
        // The window is 760 wide with a margin of 8 on both sides, which leaves 744.
        QCOMPARE(firmware->width(), 760 - 16);
        QCOMPARE(log->x(), 8);
        // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the first row
        // below it. The other 12 are the gap between the two groups.
        QCOMPARE(log->y(), firmware->geometry().bottom() + 1 + 12);

        QLabel& status = AppProbe::status_bar(*window.app);
        QCOMPARE(status.frameShadow(), QFrame::Sunken);
        // The status bar touches the lower edge and, by the next check, spans the full width: the
        // margins apply to the groups and not to it.
        QCOMPARE(status.geometry().bottom(), window.root->height() - 1);
        QCOMPARE(status.width(), window.root->width());
        QVERIFY(status.alignment() & Qt::AlignLeft);
        // The same +1 as above, then a gap of 6 down to the status bar.
        QCOMPARE(log->geometry().bottom() + 1 + 6, status.y());
        QVERIFY2(log->height() > firmware->height(), "the log group takes the spare height");
    }

    void entry_and_buttons()
    {
        AppFixture window;
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        QPushButton& browse = AppProbe::browse_btn(*window.app);
        QPushButton& start = AppProbe::start_btn(*window.app);
        QLineEdit& entry = AppProbe::path_entry(*window.app);
        QCOMPARE(browse.text(), QStringLiteral("浏览…"));
        QCOMPARE(start.text(), QStringLiteral("开始烧录"));
        // Button widths are checked in average characters and as lower bounds, because the font
        // and the style's padding differ between systems. The gaps between the widgets are fixed
        // at 4 pixels.
        const int char_width = browse.fontMetrics().averageCharWidth();
        QVERIFY(browse.width() >= 8 * char_width);
        QVERIFY(start.width() >= 12 * char_width);
        QVERIFY(start.width() - browse.width() >= 4 * char_width);
        QVERIFY2(entry.width() > start.width() + browse.width(), "the entry takes the spare width");
        QCOMPARE(entry.x() + entry.width() + 4, browse.x());
        QCOMPARE(browse.x() + browse.width() + 4, start.x());
    }

    void log_view_is_dark_read_only_and_unwrapped()
    {
        AppFixture window;
        QPlainTextEdit& view = AppProbe::log_text(*window.app);
        QVERIFY(view.isReadOnly());
        QCOMPARE(view.lineWrapMode(), QPlainTextEdit::NoWrap);
        // Long lines are neither wrapped nor reachable with a horizontal bar, which is why the
        // view must stay at its left edge; log_scrolls_to_its_end() checks that.
        QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view.palette().color(QPalette::Base), QColor(QStringLiteral("#101418")));
        QCOMPARE(view.palette().color(QPalette::Text), QColor(QStringLiteral("#d8e0e8")));

        // Monospaced as drawn, whichever family this machine resolves it to.
        const QFontMetricsF metrics(view.font());
        const QString family = QFontInfo(view.font()).family();
        // In a proportional font eight narrow characters take less room than eight W's, so equal
        // advances prove the font is monospaced.
        for (const QString& run : {QStringLiteral("iiiiiiii"), QStringLiteral("........"), QStringLiteral("00000000")})
            QVERIFY2(metrics.horizontalAdvance(run) == metrics.horizontalAdvance(QStringLiteral("WWWWWWWW")),
                qPrintable(family + QStringLiteral(": ") + run));
        QCOMPARE(view.font().pointSize(), 10);

        // Typing into the view must leave it empty, which tests read-only by its effect and not
        // just by its flag.
        QTest::keyClicks(&view, QStringLiteral("typed"));
        QVERIFY(view.document()->isEmpty());
    }

    // Other tests get their expected colours from tag_colour() itself and would follow a change
    // there. The literal values here are what pins them.
    void tag_colours()
    {
        QCOMPARE(tag_colour(LogTag::Out), QColor(QStringLiteral("#d8e0e8")));
        QCOMPARE(tag_colour(LogTag::Err), QColor(QStringLiteral("#ff6b6b")));
        QCOMPARE(tag_colour(LogTag::Ok), QColor(QStringLiteral("#7ee787")));
    }

    void log_lines_carry_their_tag_colour_and_long_lines_do_not_wrap()
    {
        AppFixture window;
        App& app = *window.app;
        // log() ends the line itself, while append_log() takes raw output in which the line ends
        // are part of the text.
        AppProbe::log(app, QStringLiteral("> esptool --chip esp32c3"), LogTag::Ok);
        AppProbe::append_log(app, QStringLiteral("Connecting..."), LogTag::Out);
        // The leading line end completes the pending "Connecting...", and the finished line takes
        // the tag of the chunk that completed it. That is why it is expected in the Err colour
        // although it arrived as Out.
        AppProbe::append_log(app, QStringLiteral("\nA fatal error occurred\n"), LogTag::Err);
        // Far wider than the window, so it would break into several lines if wrapping were on.
        const QString long_line(2000, u'x');
        AppProbe::append_log(app, long_line + "\n", LogTag::Out);

        const QList<std::pair<QString, QColor>> expected{
            {QStringLiteral("> esptool --chip esp32c3"), tag_colour(LogTag::Ok)},
            {QStringLiteral("Connecting..."), tag_colour(LogTag::Err)},
            {QStringLiteral("A fatal error occurred"), tag_colour(LogTag::Err)},
            {long_line, tag_colour(LogTag::Out)},
        };
        QPlainTextEdit& view = AppProbe::log_text(app);
        QCOMPARE(logged_lines(view), expected);
        QCOMPARE(view.document()->lastBlock().layout()->lineCount(), 1);
    }

    void log_scrolls_to_its_end()
    {
        AppFixture window;
        App& app = *window.app;
        // A long line followed by a short one: following the text must not leave the view scrolled
        // to the right. It is tried here before the window is shown and again below once it is
        // visible.
        AppProbe::append_log(app, QString(500, u'x') + "\nChip is ESP32-C3 (QFN32) (revision v0.4)\n", LogTag::Out);
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        QCOMPARE(AppProbe::log_text(app).horizontalScrollBar()->value(), 0);
        for (int i = 0; i < 200; ++i)
            AppProbe::append_log(app, QStringLiteral("line %1\n").arg(i), LogTag::Out);
        AppProbe::append_log(app, QString(500, u'x') + "\nshort\n", LogTag::Out);
        QScrollBar* bar = AppProbe::log_text(app).verticalScrollBar();
        // The 200 lines must overflow the view. Without that the bar's range would be empty and
        // the next comparison would hold trivially.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(AppProbe::log_text(app).horizontalScrollBar()->value(), 0);
    }

    void progress_shows_in_status_only_while_running()
    {
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        // The percentage is taken from the text even when no flash is running, but the status bar
        // leaves it out.
        AppProbe::append_log(app, QStringLiteral("\rWriting at 0x00020000... (37 %)"), LogTag::Out);
        QCOMPARE(AppProbe::percent(app), 37);
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("就绪    串口: COM3"));

        // Sets the flag alone, without set_running(), so the state word stays as it was and just
        // the percentage is added.
        AppProbe::running(app) = true;
        AppProbe::append_log(app, QStringLiteral("\rWriting at 0x00030000... (100 %)"), LogTag::Out);
        // Output reporting 100 % shows as 99% while the flash is still running; completion is left
        // to the final event.
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("就绪    串口: COM3    进度: 99%"));
        // Both progress texts came without a line end, so neither has reached the log.
        QVERIFY(AppProbe::log_text(app).document()->isEmpty());
    }

    void queued_output_reaches_the_log()
    {
        AppFixture window;
        App& app = *window.app;
        FlashEventQueue& queue = AppProbe::queue(app);
        // Nobody calls poll() in this test: the App's timer has to fetch the events, and it must
        // do so without a flash running. The unknown kind in the middle is dropped and doesn't
        // hold up the event behind it.
        queue.put({QStringLiteral("out"), QStringLiteral("Serial port COM3\n")});
        queue.put({QStringLiteral("bogus"), QStringLiteral("dropped\n")});
        queue.put({QStringLiteral("err"), QStringLiteral("Could not open COM3\n")});
        const QList<std::pair<QString, QColor>> expected{
            {QStringLiteral("Serial port COM3"), tag_colour(LogTag::Out)},
            {QStringLiteral("Could not open COM3"), tag_colour(LogTag::Err)},
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged_lines(AppProbe::log_text(app)), expected, 5000);
    }

    void browse_sets_path_and_cancel_keeps_it()
    {
        AppFixture window;
        App& app = *window.app;
        AppProbe::path_entry(app).setText(QStringLiteral("typed.bin"));

        // A null string is the answer of a cancelled dialog; the typed path must survive it.
        window.dialogs.file_to_choose = QString();
        QTest::mouseClick(&AppProbe::browse_btn(app), Qt::LeftButton);
        QCOMPARE(window.dialogs.open_file_calls, 1);
        QCOMPARE(window.dialogs.open_file_title, QStringLiteral("选择固件文件"));
        // The comparison stops after "(*", so the rest of the pattern for all files is left open.
        QVERIFY(window.dialogs.open_file_filters.startsWith(QStringLiteral("固件文件 (*.bin);;所有文件 (*")));
        QCOMPARE(AppProbe::path_entry(app).text(), QStringLiteral("typed.bin"));

        // The dialog answers in Qt's form; the entry shows the system's.
        window.dialogs.file_to_choose = QStringLiteral("C:/Users/张 三/固件 目录/app v2.bin");
        // Calls browse() directly, where the first half of the test goes through the button.
        app.browse();
#ifdef Q_OS_WIN
        QCOMPARE(AppProbe::path_entry(app).text(), QStringLiteral("C:\\Users\\张 三\\固件 目录\\app v2.bin"));
#else
        QCOMPARE(AppProbe::path_entry(app).text(), QStringLiteral("C:/Users/张 三/固件 目录/app v2.bin"));
#endif
    }

    void close_while_idle_asks_nothing()
    {
        AppFixture window;
        window.root->show();
        window.root->close();
        // The fixture's root pointer turns null when the window is destroyed, so the pending
        // deletion must run before it is checked.
        process_deferred_deletes();
        QCOMPARE(window.dialogs.question_calls, 0);
        QVERIFY(window.root.isNull());
    }

    void close_while_running_asks_first_data()
    {
        QTest::addColumn<bool>("answer_yes");
        QTest::newRow("no keeps everything") << false;
        QTest::newRow("yes closes") << true;
    }

    void close_while_running_asks_first()
    {
        QFETCH(bool, answer_yes);
        AppFixture window({legacy_port("COM3")});
        window.dialogs.answer_yes = answer_yes;
        window.root->show();
        // Setting the flag is enough to make the window ask; no worker is started, so nothing has
        // to be stopped afterwards.
        AppProbe::running(*window.app) = true;
        const QString status_before = AppProbe::status_bar(*window.app).text();

        window.root->close();
        process_deferred_deletes();
        QCOMPARE(window.dialogs.question_calls, 1);
        QCOMPARE(window.dialogs.question_title, QStringLiteral("确认"));
        QCOMPARE(window.dialogs.question_text, QStringLiteral("烧录仍在进行，关闭窗口可能中断操作。\n确定退出吗？"));
        // The window must be gone exactly when the answer was yes.
        QCOMPARE(window.root.isNull(), answer_yes);
        // After a yes the window no longer exists, so these checks may run only for a no. They
        // show that the refused close changed nothing.
        if (!answer_yes) {
            QVERIFY(window.root->isVisible());
            QVERIFY(AppProbe::running(*window.app));
            QCOMPARE(AppProbe::status_bar(*window.app).text(), status_before);
        }
    }

    void vista_theme_is_silently_optional()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        QStyle* before = QApplication::style();
        // The expected result is worked out from the styles this machine offers, so the test holds
        // with or without the theme. Style names are compared without regard to case.
        const bool exists = QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive);
        QCOMPARE(request_vista_theme(*app), exists);
        if (!exists)
            QCOMPARE(QApplication::style(), before);
    }

    void missing_display_is_reported_in_one_line()
    {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // The three results are collected first, then the environment is restored, and only then
        // checked: a failing QVERIFY leaves the function at once and would otherwise leave changed
        // variables to later tests.
        const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")};
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        const auto headless = missing_display_message(QStringLiteral("/opt/flasher"));
        // A display alone is enough for no message to be expected.
        qputenv("DISPLAY", ":99");
        const auto with_display = missing_display_message(QStringLiteral("/opt/flasher"));
        qputenv("DISPLAY", "");
        // Naming a platform that needs no display must also suppress the message.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const auto offscreen = missing_display_message(QStringLiteral("/opt/flasher"));
        const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
        // qgetenv() returns a null array for an unset variable and a non-null one for a variable
        // set to nothing, so the two cases are restored differently.
        for (int i = 0; i < 3; ++i)
            saved[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], saved[i]);

        QVERIFY(headless.has_value());
        // The message suggests a command that can be run as it stands, built from the program path
        // passed in.
        QVERIFY(headless->contains(QStringLiteral("xvfb-run -a /opt/flasher")));
        QVERIFY(!headless->contains(u'\n'));
        QVERIFY(!with_display.has_value());
        QVERIFY(!offscreen.has_value());
#else
        QSKIP("only X11/Wayland systems can lack a display");
#endif
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
