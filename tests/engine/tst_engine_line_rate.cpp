// The engine where the line cannot hold 1500000 baud: a bridge that refuses
// the rate, a marginal line that flips bits above a rate (from the start or
// only once the write is under way), through our RAM flasher and through the
// ROM loader. Each run ends byte-exact at a lower rate with the line that
// says so; a line bad at every rate ends in one clear error. A noisy cable,
// which flips bits at every rate, is told from a rate the line cannot hold:
// smaller blocks instead of more step-downs.

#include "engine_fixture.h"
#include "sim_board_link.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace enginetest;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kNone = 0;

QStringList commandLine(const QString& port, const QString& path, bool noStub, bool noSkip)
{
    QStringList line = noStub ? romLine(port, path) : profileLine(port, path);
    return noSkip ? writingEverything(line) : line;
}

// A line that flips a bit in about `bytesPerFlip` bytes above `above` baud,
// once the chip has received `after` bytes.
SimSetup garbling(std::uint32_t above, std::uint64_t after = 0, std::uint32_t bytesPerFlip = 1024)
{
    SimSetup setup;
    setup.faults.garbleAboveBaud = above;
    setup.faults.garbleAfterBytes = after;
    setup.faults.garbleBytesPerFlip = bytesPerFlip;
    return setup;
}

// A simulated chip on such a line behind a board, and an image of random
// bytes in a file for the engine to write.
struct GarbledBoard {
    GarbledBoard(const SimSetup& setup, qsizetype imageSize, quint32 seed, const SimBoard::Options& wiring = {})
        : chip(setup)
        , board(chip.simulator(), wiring)
        , image(randomBytes(imageSize, seed))
        , path(chip.writeFile(QStringLiteral("app.bin"), image))
    {
    }
    SimChip chip;
    SimBoard board;
    const QByteArray image;
    const QString path;
};

} // namespace

class TestEngineLineRate : public QObject {
    Q_OBJECT

private slots:
    void landsAtALowerRate_data();
    void landsAtALowerRate();
    void deadAboveARateTheChipComesBackByAReset_data();
    void deadAboveARateTheChipComesBackByAReset();
    void deadAboveARateWithoutModemLinesEndsInOneClearError();
    void lineBadAtEveryRateEndsInOneClearError_data();
    void lineBadAtEveryRateEndsInOneClearError();
    void noisyLineCostsLittle_data();
    void noisyLineCostsLittle();
    void chipResetMidWriteIsNoLineVerdict();
};

void TestEngineLineRate::landsAtALowerRate_data()
{
    QTest::addColumn<bool>("noStub");
    QTest::addColumn<bool>("noSkip");
    QTest::addColumn<std::uint32_t>("highestBaud");   // the bridge's; kNone: any
    QTest::addColumn<std::uint32_t>("garbleAbove");   // kNone: a sound line
    QTest::addColumn<std::uint32_t>("garbleAfter");   // bytes the chip receives first
    QTest::addColumn<std::uint32_t>("endRate");
    QTest::addColumn<QString>("rateLine");            // a pattern

    const QString either = QStringLiteral("; (using|stepping down to) ");
    QTest::newRow("port refuses 1500000, stub") << false << false << 921600u << kNone << 0u << 921600u
                                                << QStringLiteral("^Port refused 1500000 baud; using 921600\\.$");
    QTest::newRow("port refuses 1500000 and 921600, ROM") << true << true << 460800u << kNone << 0u << 460800u
                                                          << QStringLiteral("^Port refused 1500000 and 921600 baud; using 460800\\.$");
    QTest::newRow("garbles above 921600, stub") << false << false << kNone << 921600u << 0u << 921600u
                                                << QStringLiteral("^Line garbled at 1500000 baud") + either + QStringLiteral("921600\\.$");
    QTest::newRow("garbles above 921600, ROM") << true << false << kNone << 921600u << 0u << 921600u
                                               << QStringLiteral("^Line garbled at 1500000 baud") + either + QStringLiteral("921600\\.$");
    QTest::newRow("garbles above 460800, stub, no skip") << false << true << kNone << 460800u << 0u << 460800u
                                                         << QStringLiteral("^Line garbled at .*921600 baud") + either + QStringLiteral("460800\\.$");
    QTest::newRow("garbles above 460800, ROM") << true << false << kNone << 460800u << 0u << 460800u
                                               << QStringLiteral("^Line garbled at .*921600 baud") + either + QStringLiteral("460800\\.$");
    QTest::newRow("port refuses 1500000, garbles at 921600, stub")
        << false << false << 921600u << 460800u << 0u << 460800u
        << QStringLiteral("^Port refused 1500000 baud; line garbled at 921600 baud; using 460800\\.$|^Line garbled at 921600 baud; stepping down to 460800\\.$");
    // Past the connect, the checks of the new rate and the flasher's upload.
    QTest::newRow("garbling starts in the write, stub, no skip") << false << true << kNone << 921600u << 40000u << 921600u
                                                                 << QStringLiteral("^Line garbled at 1500000 baud; stepping down to 921600\\.$");
    QTest::newRow("garbling starts in the write, stub") << false << false << kNone << 921600u << 40000u << 921600u
                                                        << QStringLiteral("^Line garbled at 1500000 baud; stepping down to 921600\\.$");
    QTest::newRow("garbling starts in the write, ROM, no skip") << true << true << kNone << 921600u << 40000u << 921600u
                                                                << QStringLiteral("^Line garbled at 1500000 baud; stepping down to 921600\\.$");
    QTest::newRow("garbling starts in the write, ROM") << true << false << kNone << 921600u << 40000u << 921600u
                                                       << QStringLiteral("^Line garbled at 1500000 baud; stepping down to 921600\\.$");
}

void TestEngineLineRate::landsAtALowerRate()
{
    QFETCH(bool, noStub);
    QFETCH(bool, noSkip);
    QFETCH(std::uint32_t, highestBaud);
    QFETCH(std::uint32_t, garbleAbove);
    QFETCH(std::uint32_t, garbleAfter);
    QFETCH(std::uint32_t, endRate);
    QFETCH(QString, rateLine);
    SimSetup setup;
    if (garbleAbove != kNone)
        setup.faults.garbleAboveBaud = garbleAbove;
    setup.faults.garbleAfterBytes = garbleAfter;
    SimChip chip(setup);
    SimBoard::Options wiring;
    if (highestBaud != kNone)
        wiring.highestBaud = highestBaud;
    SimBoard board(chip.simulator(), wiring);
    const QByteArray image = randomBytes(128 * 1024, 41);
    const QString path = chip.writeFile(QStringLiteral("app.bin"), image);
    Captured captured;
    QElapsedTimer clock;
    clock.start();

    const Ending result = runEngineThrough(board.opener(), commandLine(chip.port(), path, noStub, noSkip), captured);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + QLatin1Char('\n') + captured.out()));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    QVERIFY(captured.out().contains(QStringLiteral("Hash of data verified.")));
    QCOMPARE(chip.simulator().currentBaud(), endRate);
    const QRegularExpression pattern(rateLine, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch said = pattern.match(captured.out());
    QVERIFY2(said.hasMatch(), qPrintable(captured.out()));
    QVERIFY(!captured.out().contains(QStringLiteral("going on with the ROM loader")));
    qInfo("%s: ended at %u baud in %.1f s: %s", QTest::currentDataTag(), endRate, static_cast<double>(clock.elapsed()) / 1000.0,
        qPrintable(said.captured(0)));
}

void TestEngineLineRate::deadAboveARateTheChipComesBackByAReset_data()
{
    QTest::addColumn<bool>("noStub");
    QTest::newRow("stub") << false;
    QTest::newRow("ROM") << true;
}

// Once told 1500000 the chip hears nothing more there, not even the change
// down: the board's reset circuit brings back its ROM loader at 115200.
void TestEngineLineRate::deadAboveARateTheChipComesBackByAReset()
{
    QFETCH(bool, noStub);
    GarbledBoard run(garbling(921600, 0, 1), 64 * 1024, 17);
    auto& [chip, board, image, path] = run;
    Captured captured;
    QElapsedTimer clock;
    clock.start();

    const Ending result = runEngineThrough(board.opener(), commandLine(chip.port(), path, noStub, false), captured);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + QLatin1Char('\n') + captured.out()));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    QCOMPARE(chip.simulator().currentBaud(), 921600u);
    QCOMPARE(board.downloadResets(), 2);
    const QString out = captured.out();
    QVERIFY2(out.contains(QStringLiteral("\nLine garbled at 1500000 baud; the chip no longer answers: resetting it.\n")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("\nLine garbled at 1500000 baud; using 921600.\n")));
    QVERIFY(out.contains(QStringLiteral("Hash of data verified.")));
    qInfo("%s: back by a reset, ended at 921600 baud in %.1f s", QTest::currentDataTag(), static_cast<double>(clock.elapsed()) / 1000.0);
}

void TestEngineLineRate::deadAboveARateWithoutModemLinesEndsInOneClearError()
{
    SimChip chip(garbling(921600, 0, 1));
    SimBoard board(chip.simulator(), {SimBoard::Wiring::NoModemLines, {}});
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(64 * 1024, 18));
    Captured captured;
    QElapsedTimer clock;
    clock.start();

    const Ending result = runEngineThrough(board.opener(), commandLine(chip.port(), path, false, false), captured);

    QCOMPARE(result.kind, Ending::Fatal);
    QVERIFY2(result.message.startsWith(QStringLiteral("The chip stopped answering while the line rate changed, and could not be brought "
                                                      "back to its ROM loader:\nFailed to connect to ESP32-C3")),
        qPrintable(result.message));
    QVERIFY2(result.message.contains(QStringLiteral("\nThe port has no modem lines to reset the chip with: unplug the board and plug it in again.")),
        qPrintable(result.message));
    QVERIFY(!captured.out().contains(QStringLiteral("Hash of data verified.")));
    QVERIFY2(clock.elapsed() < 120'000, qPrintable(QString::number(clock.elapsed())));
    qInfo("no modem lines: fatal after %.1f s", static_cast<double>(clock.elapsed()) / 1000.0);
}

void TestEngineLineRate::lineBadAtEveryRateEndsInOneClearError_data()
{
    QTest::addColumn<bool>("noStub");
    QTest::newRow("stub") << false;
    QTest::newRow("ROM") << true;
}

void TestEngineLineRate::lineBadAtEveryRateEndsInOneClearError()
{
    QFETCH(bool, noStub);
    SimChip chip(garbling(0));
    SimBoard board(chip.simulator(), {});
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(64 * 1024, 5));
    Captured captured;
    QElapsedTimer clock;
    clock.start();

    const Ending result = runEngineThrough(board.opener(), commandLine(chip.port(), path, noStub, false), captured);

    QCOMPARE(result.kind, Ending::Fatal);
    // Whatever step gave up last, the error names the line.
    QVERIFY2(result.message.contains(QStringLiteral("line garbled at 1500000"))
            && result.message.contains(QStringLiteral("Check the cable, the USB hub and the serial adapter.")),
        qPrintable(result.message + QLatin1Char('\n') + captured.out()));
    QVERIFY(!captured.out().contains(QStringLiteral("Hash of data verified.")));
    QVERIFY2(clock.elapsed() < 120'000, qPrintable(QString::number(clock.elapsed())));
    qInfo("%s: fatal after %.1f s", QTest::currentDataTag(), static_cast<double>(clock.elapsed()) / 1000.0);
}

void TestEngineLineRate::noisyLineCostsLittle_data()
{
    QTest::addColumn<std::uint32_t>("garbleAbove");
    QTest::addColumn<std::uint32_t>("garbleAfter");
    QTest::addColumn<std::uint32_t>("bytesPerFlip");
    QTest::addColumn<std::uint32_t>("endRate");
    QTest::addColumn<bool>("cableNoisy"); // smaller blocks instead of more step-downs

    // A rate the line stops holding in the middle of the write: one step
    // down at once (smaller blocks only while the verdict is out).
    QTest::newRow("turns bad above 921600 mid-write") << 921600u << 60000u << 1024u << 921600u << false;
    // A cable that flips a bit in about 4 KB at every rate: the step-down
    // does not help, so the rate stays there and the blocks shrink.
    QTest::newRow("flips one bit in 4 KB at every rate") << 0u << 0u << 4096u << 921600u << true;
}

// Through our flasher, 256 KB that do not compress (eight blocks of the
// largest size), verbose: what the engine made of the line is in its detail
// lines.
void TestEngineLineRate::noisyLineCostsLittle()
{
    QFETCH(std::uint32_t, garbleAbove);
    QFETCH(std::uint32_t, garbleAfter);
    QFETCH(std::uint32_t, bytesPerFlip);
    QFETCH(std::uint32_t, endRate);
    QFETCH(bool, cableNoisy);
    GarbledBoard run(garbling(garbleAbove, garbleAfter, bytesPerFlip), 256 * 1024, 7);
    auto& [chip, board, image, path] = run;
    Captured captured;
    QElapsedTimer clock;
    clock.start();

    const Ending result = runEngineThrough(board.opener(), writingEverything(profileLine(chip.port(), path)), captured,
        engine::Verbosity::Verbose);

    const QString out = captured.out();
    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + QLatin1Char('\n') + out));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    QVERIFY(out.contains(QStringLiteral("Hash of data verified.")));
    QCOMPARE(chip.simulator().currentBaud(), endRate);
    // One step down, told once, and taken before the write gave up on a
    // BEGIN: the line was seen to turn bad within a few blocks.
    QCOMPARE(out.count(QStringLiteral("; stepping down to ")), 1);
    QVERIFY2(out.contains(QStringLiteral("\nLine garbled at 1500000 baud; stepping down to 921600.\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("At 1500000 baud: Failed to write to target flash: the line turned bad")), qPrintable(out));
    QVERIFY2(!out.left(out.indexOf(QStringLiteral("; stepping down to "))).contains(QStringLiteral("Recovering:")), qPrintable(out));
    // The flasher kept its write open through the step-down: where no
    // block had to be cut anew, one BEGIN did.
    if (!cableNoisy)
        QCOMPARE(out.count(QStringLiteral("FLASH_DEFL_BEGIN at ")), 1);
    const QRegularExpression smaller(QStringLiteral("^Blocks of 0x[0-9a-f]+ bytes from block \\d+ \\(block \\d+ was mangled\\)\\.$"),
        QRegularExpression::MultilineOption);
    QCOMPARE(out.contains(QStringLiteral("the cable is noisy, not the rate")), cableNoisy);
    QVERIFY(out.contains(smaller));
    qInfo("%s: ended at %u baud in %.1f s, %lld block size changes", QTest::currentDataTag(), endRate,
        static_cast<double>(clock.elapsed()) / 1000.0, static_cast<long long>(out.count(QStringLiteral("Blocks of 0x"))));
}

// A brown-out mid-write: not a byte comes back, so no rate is given up. One
// reset brings the ROM loader back and the write lands, at the rate asked for.
void TestEngineLineRate::chipResetMidWriteIsNoLineVerdict()
{
    SimSetup setup;
    setup.faults.dropAfterFlashBytes = 96 * 1024;
    setup.faults.brownOut = true;
    GarbledBoard run(setup, 128 * 1024, 23);
    auto& [chip, board, image, path] = run;
    Captured captured;

    const Ending result = runEngineThrough(board.opener(), commandLine(chip.port(), path, false, false), captured);

    QVERIFY2(result.kind == Ending::Normal, qPrintable(result.message + QLatin1Char('\n') + captured.out()));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    const QString out = captured.out();
    QVERIFY2(out.contains(QStringLiteral("The chip fell silent (no reply to block ")) && out.contains(QStringLiteral("resetting it.")),
        qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("garbled"), Qt::CaseInsensitive), qPrintable(out));
    QCOMPARE(chip.simulator().currentBaud(), 1500000u);
    QCOMPARE(board.downloadResets(), 2);
}

QTEST_GUILESS_MAIN(TestEngineLineRate)
#include "tst_engine_line_rate.moc"
