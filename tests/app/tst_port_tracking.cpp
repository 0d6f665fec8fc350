/*
 * Checks how the window follows the list of serial ports and how it words its status line. The
 * tests build their own AppFixture, some with a starting list, then swap the list with set_ports
 * and apply it through AppProbe::auto_refresh, or wait for the window's timer to do so. Results
 * are read back from the status bar's text and the stored port text. The last test calls
 * preferred_port_order directly, then checks that a new window picks the first port of that order.
 */
#include "app_probe.h"

#include <QTest>

namespace {

// The status line up to the port name when no state word was given. The four blanks are part of
// the compared text.
const QString READY = QStringLiteral("就绪    串口: ");
const QString NO_PORT = QStringLiteral("未检测到串口");

QString status(App& app) { return AppProbe::status_bar(app).text(); }
// Empty when there is no port: the wording in NO_PORT appears in the status line only, not here.
QString port(App& app) { return AppProbe::port_var(app); }

} // namespace

class TestPortTracking : public QObject {
    Q_OBJECT

private slots:
    void status_line_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");

        // The 37 must not show up: the percentage belongs to a running flash only.
        QTest::newRow("idle") << false << 37 << "COM3" << QString() << "就绪    串口: COM3";
        QTest::newRow("running with percentage")
            << true << 42 << "/dev/ttyUSB0" << "正在烧录 …" << "正在烧录 …    串口: /dev/ttyUSB0    进度: 42%";
        QTest::newRow("idle after a flash hides the percentage")
            << false << 99 << "COM3" << "烧录完成 ✔" << "烧录完成 ✔    串口: COM3";
        QTest::newRow("port is trimmed") << false << 0 << " \tCOM3\n" << QString() << "就绪    串口: COM3";
        QTest::newRow("blank port text") << false << 0 << " \t\n" << QString() << "就绪    串口: 未检测到串口";
        // Zero is still a percentage: "0%" is shown as long as a flash runs.
        QTest::newRow("empty port while running")
            << true << 0 << "" << "正在烧录 …" << "正在烧录 …    串口: 未检测到串口    进度: 0%";
    }

    void status_line()
    {
        QFETCH(bool, running);
        QFETCH(int, percent);
        QFETCH(QString, port);
        QFETCH(QString, state);
        QFETCH(QString, expected);

        AppFixture window;
        App& app = *window.app;
        AppProbe::running(app) = running;
        AppProbe::percent(app) = percent;
        AppProbe::port_var(app) = port;
        // A null QString in a row means "no new state word" and is passed as nullopt, which leaves
        // a fresh window at its ready text.
        AppProbe::refresh_status(app, state.isNull() ? std::nullopt : std::optional(state));
        QCOMPARE(status(app), expected);
    }

    void state_word_is_kept_until_changed()
    {
        AppFixture window({legacy_port("COM3")});
        AppProbe::refresh_status(*window.app, QStringLiteral("烧录失败 ✘"));
        window.set_ports({legacy_port("COM4")});
        // This refresh brings no state word of its own, so the failure text has to survive while
        // the port moves from COM3 to COM4.
        AppProbe::auto_refresh(*window.app);
        QCOMPARE(status(*window.app), QStringLiteral("烧录失败 ✘    串口: COM4"));
    }

    void first_port_is_picked_at_start()
    {
        AppFixture window({legacy_port("COM3"), legacy_port("COM4")});
        QCOMPARE(port(*window.app), QStringLiteral("COM3"));
        QCOMPARE(status(*window.app), READY + "COM3");
    }

    void no_port_at_start()
    {
        AppFixture window;
        QCOMPARE(port(*window.app), QString());
        QCOMPARE(status(*window.app), READY + NO_PORT);
    }

    void port_changes_data()
    {
        QTest::addColumn<QList<SerialPortEntry>>("before");
        QTest::addColumn<QList<SerialPortEntry>>("after");
        QTest::addColumn<QString>("expected");

        // COM1 is now first in the list, so simply taking the first port at each refresh would
        // fail this row.
        QTest::newRow("kept while listed, even behind another")
            << QList{legacy_port("COM3")} << QList{legacy_port("COM1"), legacy_port("COM3")} << "COM3";
        QTest::newRow("falls back when it vanishes")
            << QList{legacy_port("COM3"), legacy_port("COM4")} << QList{legacy_port("COM4")} << "COM4";
        QTest::newRow("none left") << QList{legacy_port("COM3")} << QList<SerialPortEntry>{} << "";
        QTest::newRow("plugged in") << QList<SerialPortEntry>{} << QList{usb_port("/dev/ttyACM0", 0x303A)} << "/dev/ttyACM0";
    }

    void port_changes()
    {
        QFETCH(QList<SerialPortEntry>, before);
        QFETCH(QList<SerialPortEntry>, after);
        QFETCH(QString, expected);

        AppFixture window(before);
        window.set_ports(after);
        AppProbe::auto_refresh(*window.app);
        QCOMPARE(port(*window.app), expected);
        QCOMPARE(status(*window.app), READY + (expected.isEmpty() ? NO_PORT : expected));
    }

    void tracking_pauses_while_running()
    {
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        AppProbe::running(app) = true;
        window.set_ports({legacy_port("COM9")});
        AppProbe::auto_refresh(app);
        QCOMPARE(port(app), QStringLiteral("COM3"));

        // The change seen during the run is not lost: the list still holds COM9, and the next
        // refresh takes it.
        AppProbe::running(app) = false;
        AppProbe::auto_refresh(app);
        QCOMPARE(port(app), QStringLiteral("COM9"));
    }

    void status_not_rebuilt_when_port_unchanged()
    {
        AppFixture window({legacy_port("COM3")});
        App& app = *window.app;
        // A text the window would not write itself: a rebuild of the status line would overwrite
        // it, even with the same port.
        AppProbe::status_bar(app).setText(QStringLiteral("marker"));
        window.set_ports({legacy_port("COM1"), legacy_port("COM3")});
        AppProbe::auto_refresh(app);
        QCOMPARE(status(app), QStringLiteral("marker"));
    }

    void refresh_timer_picks_up_a_new_port()
    {
        AppFixture window;
        window.set_ports({legacy_port("COM5")});
        // No auto_refresh call here: the macro keeps the event loop turning for up to ten seconds,
        // so the window's own timer has to fire.
        QTRY_COMPARE_WITH_TIMEOUT(status(*window.app), READY + "COM5", 10000);
    }

    void port_order_data()
    {
        QTest::addColumn<QList<SerialPortEntry>>("listed");
        QTest::addColumn<QStringList>("ordered");

        QTest::newRow("chip's own USB first, adapters next, legacy last")
            << QList{legacy_port("/dev/ttyS0"), usb_port("/dev/ttyUSB0", 0x10C4), legacy_port("/dev/ttyS1"),
                     usb_port("/dev/ttyACM0", 0x303A), usb_port("/dev/ttyUSB1", 0x1A86)}
            << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyS1"};
        // COM10 is listed last and still comes first, as its vendor decides and not its place or
        // number.
        QTest::newRow("Windows names: Espressif USB before COM1, COM10 kept whole")
            << QList{legacy_port("COM1"), usb_port("COM3", 0x10C4), usb_port("COM10", 0x303A)}
            << QStringList{"COM10", "COM3", "COM1"};
        // COM2 stays ahead of COM1, so names are not sorted inside a group.
        QTest::newRow("enumerator order kept within a group")
            << QList{legacy_port("COM2"), legacy_port("COM1")} << QStringList{"COM2", "COM1"};
        QTest::newRow("empty") << QList<SerialPortEntry>{} << QStringList{};
    }

    void port_order()
    {
        QFETCH(QList<SerialPortEntry>, listed);
        QFETCH(QStringList, ordered);

        QCOMPARE(preferred_port_order(listed), ordered);
        AppFixture window(listed);
        // value(0) gives an empty string for an empty list, which is also the window's port text
        // without ports.
        QCOMPARE(port(*window.app), ordered.value(0));
    }
};

QTEST_MAIN(TestPortTracking)
#include "tst_port_tracking.moc"
