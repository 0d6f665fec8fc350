// The line window on simulated boards: the tiles, the port list, the record
// file, stopping and closing, all driven through the window's own widgets.
#include "line_fixture.h"
#include "line_window_fixture.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

namespace {

constexpr std::uint32_t kAddress = 0x20000; // the window's fixed address
constexpr int kWait = 60000;
constexpr quint16 kUnknownVendor = 0x1234;
const QString kDone = QStringLiteral("完成 ✔");
const QString kFailed = QStringLiteral("失败 ✘");
const QString kWaiting = QStringLiteral("等待");
const QString kUnplugged = QStringLiteral("已拔出");

// The MAC the hub gives the board it plugs in `plugged`-th.
BoardHub::Mac mac_bytes(int plugged)
{
    return {0x34, 0x85, 0x18, 0x00, 0x00, static_cast<std::uint8_t>(plugged)};
}

QString mac_of(int plugged)
{
    return BoardHub::mac_text(mac_bytes(plugged));
}

esp32c3sim::FaultPlan pulled_after(std::uint64_t flash_bytes)
{
    esp32c3sim::FaultPlan faults;
    faults.dropAfterFlashBytes = flash_bytes;
    return faults;
}

} // namespace

class TestLineWindow : public QObject {
    Q_OBJECT

private slots:
    // Three boards at once: two end green with their MACs, byte-exact; the
    // one pulled mid-write ends red with the engine's error while the others
    // finish, its whole output a click away. One unplugged shows so, plugged
    // again it is flashed again; the record holds an object per board's run.
    void three_boards_one_pulled_one_plugged_again()
    {
        const Firmware firmware(96 * 1024);
        BoardHub hub;
        SimChip& first = hub.plug();
        SimChip& second = hub.plug();
        SimChip& pulled = hub.plug(pulled_after(48 * 1024));
        const QString record = firmware.dir.filePath(QStringLiteral("记录 目录/boards.jsonl"));
        LineWindowFixture line(hub, record);

        QCOMPARE(line.tile_count(), 3);
        for (const SimChip* chip : {&first, &second, &pulled}) {
            QCOMPARE(line.state(chip->port()), kWaiting);
            QCOMPARE(line.port_item(chip->port())->checkState(), Qt::Checked);
        }
        QCOMPARE(line.child<QLabel>(QStringLiteral("recordPath"))->text(), QDir::toNativeSeparators(record));

        line.start(firmware.path);
        QCOMPARE(line.button().text(), QStringLiteral("停止"));
        QTRY_COMPARE_WITH_TIMEOUT(line.state(first.port()), kDone, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(second.port()), kDone, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(pulled.port()), kFailed, kWait);
        QCOMPARE(line.tile_text(first.port(), QStringLiteral("tileMac")), QStringLiteral("MAC: ") + mac_of(1));
        QCOMPARE(line.tile_text(second.port(), QStringLiteral("tileMac")), QStringLiteral("MAC: ") + mac_of(2));
        for (const SimChip* chip : {&first, &second}) {
            QCOMPARE(chip->flash(kAddress, firmware.bytes.size()), firmware.bytes);
            QVERIFY(line.tile_text(chip->port(), QStringLiteral("tileTime")).startsWith(QStringLiteral("用时 ")));
            QVERIFY(line.tile_text(chip->port(), QStringLiteral("tileError")).isEmpty());
        }
        QVERIFY(line.status().startsWith(QStringLiteral("完成: 2    失败: 1    进行中: 0    用时: ")));

        // The engine's error on the tile, and in the board's log below its
        // own lines.
        const QString error = line.tile_text(pulled.port(), QStringLiteral("tileError"));
        QVERIFY2(!error.isEmpty() && !error.contains(u'\n'), qPrintable(error));
        QTest::mouseClick(line.tile(pulled.port()), Qt::LeftButton);
        const auto* log = line.root->findChild<QPlainTextEdit*>(QStringLiteral("boardLogView"));
        QVERIFY(log);
        const QString logged = log->toPlainText();
        QVERIFY2(logged.contains(QStringLiteral("Connecting")), qPrintable(logged));
        QVERIFY2(logged.contains(QStringLiteral("✘ 烧录失败：") + error), qPrintable(logged));

        // Unplugged, then plugged again (powered up in download mode, as the
        // boards' bridges start them): flashed again.
        hub.set_listed(first, false);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(first.port()), kUnplugged, kWait);
        QVERIFY(line.status().startsWith(QStringLiteral("完成: 1    失败: 1    进行中: 0")));
        first.place_new_board(mac_bytes(1));
        hub.set_listed(first, true);
        QTRY_VERIFY_WITH_TIMEOUT(line.state(first.port()) != kUnplugged, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(line.state(first.port()) == kDone || line.state(first.port()) == kFailed, kWait);
        QVERIFY2(line.state(first.port()) == kDone, qPrintable(line.tile_text(first.port(), QStringLiteral("tileError"))));
        QCOMPARE(line.tile_text(first.port(), QStringLiteral("tileMac")), QStringLiteral("MAC: ") + mac_of(1));

        QTest::mouseClick(&line.button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(line.button().text(), QStringLiteral("开始"), kWait);

        const QList<QJsonObject> objects = record_objects(record);
        QCOMPARE(objects.size(), 4);
        QMap<QString, QStringList> results; // port -> its runs' results
        for (const QJsonObject& object : objects)
            results[object[QStringLiteral("port")].toString()].append(object[QStringLiteral("result")].toString());
        const QStringList passed_twice = {QStringLiteral("passed"), QStringLiteral("passed")};
        QCOMPARE(results.value(first.port()), passed_twice);
        QCOMPARE(results.value(second.port()), QStringList{QStringLiteral("passed")});
        QCOMPARE(results.value(pulled.port()).size(), 1);
        QVERIFY(results.value(pulled.port()).first() != QStringLiteral("passed"));
    }

    // The port list: a board behind an adapter the rules do not know is
    // taken once ticked, also while the line runs; a recognised port
    // unticked is left alone.
    void ticked_ports_join_the_line_and_unticked_ones_leave_it()
    {
        const Firmware firmware(32 * 1024);
        BoardHub hub;
        SimChip& unknown = hub.plug();
        hub.set_vendor(unknown, kUnknownVendor);
        SimChip& left_out = hub.plug();
        SimChip& plain = hub.plug();
        LineWindowFixture line(hub, firmware.dir.filePath(QStringLiteral("boards.jsonl")));

        QCOMPARE(line.port_item(unknown.port())->checkState(), Qt::Unchecked);
        QVERIFY(!line.tile(unknown.port()));
        line.port_item(unknown.port())->setCheckState(Qt::Checked);
        line.port_item(left_out.port())->setCheckState(Qt::Unchecked);
        QCOMPARE(line.state(unknown.port()), kWaiting);
        QVERIFY(!line.tile(left_out.port()));

        line.start(firmware.path);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(unknown.port()), kDone, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(plain.port()), kDone, kWait);

        SimChip& plugged_later = hub.plug();
        hub.set_vendor(plugged_later, kUnknownVendor);
        QTest::qWait(1500); // several looks at the ports: not taken unticked
        QVERIFY(!line.tile(plugged_later.port()));
        line.window->refresh_ports(); // as its timer does
        line.port_item(plugged_later.port())->setCheckState(Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(plugged_later.port()), kDone, kWait);
        QCOMPARE(plugged_later.flash(kAddress, firmware.bytes.size()), firmware.bytes);

        QTest::mouseClick(&line.button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(line.button().text(), QStringLiteral("开始"), kWait);

        QCOMPARE(unknown.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY(!line.tile(left_out.port()));
        QVERIFY(left_out.flash(kAddress, firmware.bytes.size()) != firmware.bytes);
    }

    // A record file that cannot be written is said in the status line; the
    // boards are flashed all the same. One chosen by hand is used.
    void record_that_cannot_be_written_stops_nothing()
    {
        const Firmware firmware(32 * 1024);
        BoardHub hub;
        SimChip& board = hub.plug();
        // A folder where the file should be: it cannot be opened for appending.
        QVERIFY(QDir(firmware.dir.path()).mkpath(QStringLiteral("occupied.jsonl")));
        LineWindowFixture line(hub, firmware.dir.filePath(QStringLiteral("boards.jsonl")));
        line.record_to_choose = firmware.dir.filePath(QStringLiteral("occupied.jsonl"));
        QTest::mouseClick(line.child<QPushButton>(QStringLiteral("recordButton")), Qt::LeftButton);
        QCOMPARE(line.child<QLabel>(QStringLiteral("recordPath"))->text(), QDir::toNativeSeparators(line.record_to_choose));

        line.start(firmware.path);
        QVERIFY2(line.status().contains(QStringLiteral("记录写入失败: ")), qPrintable(line.status()));
        QTRY_COMPARE_WITH_TIMEOUT(line.state(board.port()), kDone, kWait);
        QCOMPARE(board.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY(line.status().contains(QStringLiteral("记录写入失败: ")));
    }

    // Closing while a board is written asks first; stopping lets the running
    // board finish and takes no new one.
    void close_asks_while_writing_and_stop_finishes_the_running_boards()
    {
        const Firmware firmware(192 * 1024);
        BoardHub hub;
        SimChip& slow = hub.plug({}, true);
        LineWindowFixture line(hub, firmware.dir.filePath(QStringLiteral("boards.jsonl")));
        line.start(firmware.path);
        QTRY_VERIFY_WITH_TIMEOUT(line.state(slow.port()).startsWith(QStringLiteral("烧录中 ")), kWait);

        line.dialogs.answer_yes = false;
        line.root->close();
        QCOMPARE(line.dialogs.question_calls, 1);
        QCOMPARE(line.dialogs.question_text, QStringLiteral("烧录仍在进行，关闭窗口可能中断操作。\n确定退出吗？"));
        QVERIFY(line.root && line.root->isVisible());

        QTest::mouseClick(&line.button(), Qt::LeftButton);
        QCOMPARE(line.button().text(), QStringLiteral("正在停止…"));
        QVERIFY(!line.button().isEnabled());
        SimChip& late = hub.plug();
        QTRY_COMPARE_WITH_TIMEOUT(line.button().text(), QStringLiteral("开始"), kWait);
        QCOMPARE(line.state(slow.port()), kDone);
        QCOMPARE(slow.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY(late.flash(kAddress, firmware.bytes.size()) != firmware.bytes);

        // Nothing written now: the window closes without a question.
        line.root->close();
        QTRY_VERIFY(!line.root);
        QCOMPARE(line.dialogs.question_calls, 1);
    }
};

QTEST_MAIN(TestLineWindow)
#include "tst_line_window.moc"
