// The watch over the line: which failures step the rate down and which
// shrink the blocks, told as a script of blocks at rates.

#include "write/line_watch.h"

#include <QTest>

using namespace engine;

namespace {

constexpr std::uint32_t kLargest = 0x8000;

// "@1500000" goes to a rate ("@115200L": the lowest), "o" sends a block that
// gets through, "x" one that is mangled, "5o" five of them. Answers one
// letter per block: "-" go on, "s" smaller, "g" larger, "D" step down.
QString play(LineWatch& watch, const QString& script)
{
    QString advice;
    for (const QString& token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1Char('@'))) {
            const bool lowest = token.endsWith(QLatin1Char('L'));
            watch.atRate(token.mid(1, token.size() - (lowest ? 2 : 1)).toUInt(), lowest);
            continue;
        }
        const int times = token.size() > 1 ? token.chopped(1).toInt() : 1;
        for (int i = 0; i < times; ++i) {
            switch (watch.blockSent(watch.blockSize() + 24, token.endsWith(QLatin1Char('x'))).kind) {
            case LineWatch::Advice::GoOn: advice += QLatin1Char('-'); break;
            case LineWatch::Advice::Shrink: advice += QLatin1Char('s'); break;
            case LineWatch::Advice::Grow: advice += QLatin1Char('g'); break;
            case LineWatch::Advice::StepDown: advice += QLatin1Char('D'); break;
            }
        }
    }
    return advice;
}

} // namespace

class TestLineWatch : public QObject {
    Q_OBJECT

private slots:
    void tellsTheRateFromTheCable_data();
    void tellsTheRateFromTheCable();
};

void TestLineWatch::tellsTheRateFromTheCable_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<std::uint32_t>("blockSize");
    QTest::addColumn<bool>("cableNoisy");

    // One mangled block makes the line suspect: a quarter of the largest
    // size until four in a row got through.
    QTest::newRow("a stray flip on a sound line is a resend") << "@1500000 3o x 3o x o" << "---------" << 0x2000u << false;
    QTest::newRow("clean again after a stray flip") << "@1500000 x 4o" << "-----" << kLargest << false;
    QTest::newRow("two of four mangled: step down") << "@1500000 2o x o x" << "----D" << 0x2000u << false;
    QTest::newRow("as bad after the step-down: the cable, smaller blocks") << "@1500000 x x @921600 x x" << "-D-s" << 0x1000u << true;
    QTest::newRow("far better after the step-down: down again") << "@1500000 x x @921600 20o x x"
                                                               << "-D" + QString(20, QLatin1Char('-')) + "-D" << 0x2000u << false;
    QTest::newRow("bad at the lowest rate: smaller blocks at once") << "@115200L x x" << "-s" << 0x1000u << true;
    QTest::newRow("down to 1 KB, then larger after eight clean") << "@115200L 7x 8o" << "-sss---" + QString(7, QLatin1Char('-')) + "g"
                                                                << 0x800u << true;
    QTest::newRow("larger only while the line stays clean") << "@115200L 3x 8o x 8o" << "-ss-------g" "s" "-------g" << 0x1000u << true;
    QTest::newRow("most even of the smallest mangled: down a rate") << "@115200L 17x" << "-sss" + QString(12, QLatin1Char('-')) + "D"
                                                                    << 0x400u << true;
}

void TestLineWatch::tellsTheRateFromTheCable()
{
    QFETCH(QString, script);
    QFETCH(QString, advice);
    QFETCH(std::uint32_t, blockSize);
    QFETCH(bool, cableNoisy);
    LineWatch watch;
    watch.useLargestBlock(kLargest);

    QCOMPARE(play(watch, script), advice);
    QCOMPARE(watch.blockSize(), blockSize);
    QCOMPARE(watch.cableNoisy(), cableNoisy);
    QCOMPARE(watch.takeCableNote().isEmpty(), !cableNoisy);
}

QTEST_GUILESS_MAIN(TestLineWatch)
#include "tst_line_watch.moc"
