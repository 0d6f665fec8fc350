// How long the chip is waited for: the ROM's BEGIN erases its whole region
// before it answers, so its worst case is every erase at the datasheet
// maximum (0.4 s a 4 KB sector, 2 s a 64 KB block), never the line's fault.
// A late reply is asked about once the line has carried the request and the
// reply, the work has had twice its typical time and the host some slack.
#include "loader/reply_time.h"

#include <QTest>

using namespace engine;
using namespace std::chrono_literals;

class TestReplyTime : public QObject {
    Q_OBJECT

private slots:
    void beginWaitsForEveryEraseAtItsMaximum_data()
    {
        QTest::addColumn<std::uint32_t>("offset");
        QTest::addColumn<std::uint32_t>("size");
        QTest::addColumn<qint64>("worstMs");
        QTest::newRow("one sector: the ordinary bound") << 0x20000u << 0x1000u << qint64(3000);
        QTest::newRow("two 64 KB blocks") << 0x20000u << 0x20000u << qint64(2 * 2000);
        QTest::newRow("1 MB aligned: 16 blocks") << 0x100000u << 0x100000u << qint64(16 * 2000);
        QTest::newRow("unaligned: 17 sectors, 14 blocks") << 0x11000u << 0xF1000u << qint64(17 * 400 + 14 * 2000);
        QTest::newRow("under 64 KB, unaligned: 10 sectors") << 0x21800u << 0x9000u << qint64(10 * 400);
    }

    void beginWaitsForEveryEraseAtItsMaximum()
    {
        QFETCH(std::uint32_t, offset);
        QFETCH(std::uint32_t, size);
        QFETCH(qint64, worstMs);
        const ReplyWindow window = replytime::erase(offset, size);
        QCOMPARE(qint64(window.worstCase.count()), worstMs);
        QVERIFY(window.typical < window.worstCase);
    }

    void lateReplyIsAskedAboutAfterLineWorkAndSlack_data()
    {
        QTest::addColumn<qint64>("typicalMs");
        QTest::addColumn<qint64>("worstMs");
        QTest::addColumn<qint64>("lineMs");
        QTest::addColumn<bool>("lossLikely");
        QTest::addColumn<qint64>("probeMs");
        // A 32 KB block at 1500000 baud: the line once.
        QTest::newRow("no work: line and slack") << qint64(0) << qint64(9000) << qint64(219) << false << qint64(519);
        QTest::newRow("work counted twice, line once") << qint64(100) << qint64(9000) << qint64(356) << false << qint64(856);
        QTest::newRow("never past the worst case") << qint64(400) << qint64(500) << qint64(100) << false << qint64(600);
        QTest::newRow("a short command") << qint64(0) << qint64(3000) << qint64(1) << false << qint64(301);
        QTest::newRow("a lossy line: less slack") << qint64(0) << qint64(9000) << qint64(219) << true << qint64(319);
    }

    void lateReplyIsAskedAboutAfterLineWorkAndSlack()
    {
        QFETCH(qint64, typicalMs);
        QFETCH(qint64, worstMs);
        QFETCH(qint64, lineMs);
        QFETCH(bool, lossLikely);
        QFETCH(qint64, probeMs);
        const ReplyWindow window{std::chrono::milliseconds(typicalMs), std::chrono::milliseconds(worstMs), lossLikely};
        QCOMPARE(qint64(replytime::firstProbe(window, std::chrono::milliseconds(lineMs)).count()), probeMs);
    }
};

QTEST_GUILESS_MAIN(TestReplyTime)
#include "tst_reply_time.moc"
