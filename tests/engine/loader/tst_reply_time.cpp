// How long the chip is waited for: the ROM's BEGIN erases its whole region
// before it answers, so its worst case is every erase at the datasheet
// maximum (0.4 s a 4 KB sector, 2 s a 64 KB block), never the line's fault.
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
};

QTEST_GUILESS_MAIN(TestReplyTime)
#include "tst_reply_time.moc"
