// Each board's view as the line's news arrives: the states a tile shows,
// what a run that wrote nothing leaves, and the counts.
#include "board_table.h"

#include <QTest>

using production::BoardOutcome;
using production::BoardResult;

namespace {

const QString kPort = QStringLiteral("COM7");
const QString kMac = QStringLiteral("34:85:18:00:00:07");

BoardResult ended(BoardOutcome outcome, const QString& error = {})
{
    BoardResult result;
    result.port = kPort;
    result.mac = kMac;
    result.outcome = outcome;
    result.error = error;
    result.seconds = 2.5;
    return result;
}

// A board that passed on kPort.
BoardTable passed_board()
{
    BoardTable table;
    table.found(kPort);
    table.connected(kPort, kMac);
    table.ended(kPort, ended(BoardOutcome::Passed));
    return table;
}

} // namespace

class TestBoardTable : public QObject {
    Q_OBJECT

private slots:
    void a_run_shows_each_stage()
    {
        BoardTable table;
        QVERIFY(table.show_ports({kPort}));
        QCOMPARE(state_text(*table.find(kPort)), QStringLiteral("等待"));
        table.found(kPort);
        QCOMPARE(state_text(*table.find(kPort)), QStringLiteral("连接中"));
        table.connected(kPort, kMac);
        table.writing(kPort, 42);
        QCOMPARE(state_text(*table.find(kPort)), QStringLiteral("烧录中 42%"));
        QCOMPARE(table.counts().in_progress, 1);
        table.verifying(kPort);
        QCOMPARE(state_text(*table.find(kPort)), QStringLiteral("校验中"));
        table.ended(kPort, ended(BoardOutcome::Passed));
        const BoardView& board = *table.find(kPort);
        QCOMPARE(state_text(board), QStringLiteral("完成 ✔"));
        QCOMPARE(board.mac, kMac);
        QCOMPARE(board.seconds, 2.5);
        QCOMPARE(table.counts().done, 1);
        QCOMPARE(table.counts().in_progress, 0);
        table.unplugged(kPort);
        QCOMPARE(state_text(*table.find(kPort)), QStringLiteral("已拔出"));
        QCOMPARE(table.counts().done, 0);
    }

    // Every way a run ends: the tile's state and its line under it.
    void run_endings_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("line");
        const QString error = QStringLiteral("the chip stopped answering at 0x00024000\nHint: check the cable");
        QTest::newRow("failed") << int(BoardOutcome::Failed) << QStringLiteral("失败 ✘") << error.section(u'\n', 0, 0);
        QTest::newRow("lost") << int(BoardOutcome::Lost) << QStringLiteral("失败 ✘") << error.section(u'\n', 0, 0);
        QTest::newRow("abandoned") << int(BoardOutcome::Abandoned) << QStringLiteral("失败 ✘") << error.section(u'\n', 0, 0);
        QTest::newRow("no chip answered") << int(BoardOutcome::NotABoard) << QStringLiteral("失败 ✘") << error.section(u'\n', 0, 0);
        // Nothing written: the chip is another port's board, or the one that
        // passed here and stays; the tile shows what it showed before.
        QTest::newRow("turned away") << int(BoardOutcome::Skipped) << QStringLiteral("完成 ✔") << QString();
    }
    void run_endings()
    {
        QFETCH(int, outcome);
        QFETCH(QString, state);
        QFETCH(QString, line);
        BoardTable table = passed_board();
        table.found(kPort);
        table.ended(kPort, ended(BoardOutcome(outcome), QStringLiteral("the chip stopped answering at 0x00024000\nHint: check the cable")));
        const BoardView& board = *table.find(kPort);
        QCOMPARE(state_text(board), state);
        QCOMPARE(board.error_line, line);
        // The whole error (hint and all) closes the board's output.
        if (!line.isEmpty())
            QVERIFY(board.output.last().text.contains(QStringLiteral("Hint: check the cable")));
    }

    // A port gone before any run leaves no tile; one with a run keeps its tile.
    void ports_that_go_away()
    {
        BoardTable table = passed_board();
        QVERIFY(table.show_ports({kPort, QStringLiteral("COM9")}));
        QVERIFY(table.show_ports({}));
        QVERIFY(table.find(kPort));
        QVERIFY(!table.find(QStringLiteral("COM9")));
        QVERIFY(!table.show_ports({}));
    }
};

QTEST_APPLESS_MAIN(TestBoardTable)
#include "tst_board_table.moc"
