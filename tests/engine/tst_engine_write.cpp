/*
 * Runs the engine's command line end to end against a simulated chip and judges each run by its
 * ending, the captured text and the flash contents. The successful writes put an image file in the
 * chip's directory, pass its path and port to runEngine, then look for the image at 0x20000. The
 * bad command lines use no simulated chip and must end before any connecting message. Each test
 * row builds its own chip and capture, so no flash contents or output carry over from one row to
 * the next.
 */
#include "engine_fixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace enginetest;

class TestEngineWrite : public QObject {
    Q_OBJECT

private slots:
    // The engine must never reach the process's own streams, Qt's included.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void imageLandsByteExact_data();
    void imageLandsByteExact();
    void otherSpellingsBlanksAndChinesePaths();
    void badUsageAndBadFilesEndBeforeThePort_data();
    void badUsageAndBadFilesEndBeforeThePort();
    void progressUpdatesCarryTheMarker();
};

void TestEngineWrite::imageLandsByteExact_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("timing");
    QTest::addColumn<bool>("throughRom");
    // Each image is 1 MiB in size, and imageLandsByteExact relies on that for the end address it
    // expects; a row of another size would need that check changed too.
    QTest::newRow("random, no timing") << randomBytes(1 << 20, 7) << false << false;
    QTest::newRow("compressible, no timing") << compressibleBytes(1 << 20) << false << false;
    QTest::newRow("random, timing") << randomBytes(1 << 20, 8) << true << false;
    QTest::newRow("compressible, timing") << compressibleBytes(1 << 20) << true << false;
    QTest::newRow("ROM loader, random, timing") << randomBytes(1 << 20, 9) << true << true;
    QTest::newRow("ROM loader, compressible, no timing") << compressibleBytes(1 << 20) << false << true;
}

void TestEngineWrite::imageLandsByteExact()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, timing);
    QFETCH(bool, throughRom);
    SimChip chip({}, timing);
    const QString path = chip.writeFile(QStringLiteral("firmware.bin"), image);
    Captured captured;

    const Ending ending = runEngine(throughRom ? romLine(chip.port(), path) : profileLine(chip.port(), path), captured);

    QVERIFY2(ending.kind == Ending::Normal, qPrintable(ending.message));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    const QString out = captured.out();
    QVERIFY2(out.contains(QStringLiteral("Hash of data verified.\n")), qPrintable(out));
    // The last progress line shows the address just past the image: 0x20000 + 0x100000 (1 MiB) =
    // 0x120000.
    QVERIFY(out.contains(QStringLiteral("Writing at 0x00120000... (100 %)\n")));
    QVERIFY(out.contains(QStringLiteral("Hard resetting via RTS pin...\n")));
    // The three lines must appear back to back and in this order, so any output printed between
    // them fails the stub rows. The ROM rows must not contain the sequence.
    QCOMPARE(out.contains(QStringLiteral("Uploading stub...\nRunning stub...\nStub running...\n")), !throughRom);
    QCOMPARE(out.contains(QStringLiteral("Took ")), throughRom); // the ROM erases before it answers BEGIN
    if (qEnvironmentVariableIsSet("ENGINE_TEST_SHOW_OUTPUT"))
        qInfo().noquote() << out << captured.err();
}

void TestEngineWrite::otherSpellingsBlanksAndChinesePaths()
{
    SimChip chip;
    const QByteArray image = randomBytes(40000, 11);
    // The directory is made first so that the image can be written inside it; its name and the
    // file's each hold a blank beside the Chinese characters.
    QVERIFY(QDir(chip.dir()).mkpath(QStringLiteral("固件 目录")));
    const QString path = chip.writeFile(QStringLiteral("固件 目录/应用 1.bin"), image);
    Captured captured;
    // Underscore spellings and a decimal address: 131072 is 0x20000, which is why the check below
    // looks for the image there.
    const QStringList argv{QStringLiteral("--chip"), QStringLiteral("esp32c3"), QStringLiteral("--port"), chip.port(),
        QStringLiteral("--baud"), QStringLiteral("921600"), QStringLiteral("write_flash"), QStringLiteral("--flash_mode"),
        QStringLiteral("dio"), QStringLiteral("--flash_size"), QStringLiteral("4MB"), QStringLiteral("131072"), path};

    const Ending ending = runEngine(argv, captured);

    QVERIFY2(ending.kind == Ending::Normal, qPrintable(ending.message));
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    QVERIFY(captured.out().contains(QStringLiteral("Changing baud rate to 921600\n")));
}

void TestEngineWrite::badUsageAndBadFilesEndBeforeThePort_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("text");
    const QString port = QStringLiteral("/dev/ttyNO_SUCH_PORT");
    // The text column stays empty for Exit rows, because their branch checks the exit status and
    // the usage message instead.
    QTest::newRow("no command") << QStringList{QStringLiteral("-p"), port} << int(Ending::Exit) << QString();
    QTest::newRow("odd address") << QStringList{QStringLiteral("-p"), port, QStringLiteral("write-flash"), QStringLiteral("0xZZ"),
                                        QStringLiteral("a.bin")}
                                 << int(Ending::Exit) << QString();
    // The command line itself is valid here, so the run ends as Fatal rather than Exit, and the
    // message must name the path with its Chinese characters and blank intact.
    QTest::newRow("missing image") << profileLine(port, QStringLiteral("/nonexistent/固件 1.bin")) << int(Ending::Fatal)
                                   << QStringLiteral("/nonexistent/固件 1.bin");
}

void TestEngineWrite::badUsageAndBadFilesEndBeforeThePort()
{
    QFETCH(QStringList, argv);
    QFETCH(int, ending);
    QFETCH(QString, text);
    Captured captured;
    const Ending result = runEngine(argv, captured);
    QCOMPARE(int(result.kind), ending);
    if (ending == Ending::Exit) {
        QCOMPARE(result.exitStatus, 2);
        QVERIFY(captured.err().contains(QStringLiteral("usage"), Qt::CaseInsensitive));
    } else {
        QVERIFY2(result.message.contains(text), qPrintable(result.message));
    }
    QVERIFY(!captured.out().contains(QStringLiteral("Connecting")));
}

// Every update the window's log parser reads: "\r" + text + "(NN %)", the
// last one 100 % and followed by a line end.
void TestEngineWrite::progressUpdatesCarryTheMarker()
{
    SimChip chip;
    const QString path = chip.writeFile(QStringLiteral("app.bin"), randomBytes(200000, 4));
    Captured captured;
    QCOMPARE(runEngine(profileLine(chip.port(), path), captured).kind, Ending::Normal);
    const QString out = captured.out();
    // The updates share one output line: it starts at the first carriage return and runs to the
    // next line feed. Both positions are checked before the slice is taken.
    const qsizetype first = out.indexOf(QLatin1Char('\r'));
    const qsizetype end = out.indexOf(QLatin1Char('\n'), first);
    QVERIFY(first > 0 && end > first);
    // The slice leaves out the leading carriage return and the closing line feed, so splitting
    // gives no empty first piece that would fail the marker match.
    const QStringList updates = out.mid(first + 1, end - first - 1).split(QLatin1Char('\r'));
    static const QRegularExpression marker(QStringLiteral("^Writing at 0x[0-9a-f]{8}\\.\\.\\. \\((\\d{1,3}) %\\)$"));
    // Starting at -1 lets a first update of 0 % pass the strict comparison below. A repeated
    // percentage fails as surely as a falling one.
    int last = -1;
    for (const QString& update : updates) {
        const auto match = marker.match(update);
        QVERIFY2(match.hasMatch(), qPrintable(update));
        const int percent = match.captured(1).toInt();
        QVERIFY(percent > last);
        last = percent;
    }
    QCOMPARE(last, 100);
    // Guards against a run that jumps almost straight to 100 %: at least four updates are
    // required.
    QVERIFY(updates.size() > 3);
}

QTEST_GUILESS_MAIN(TestEngineWrite)
#include "tst_engine_write.moc"
