#include "engine_fixture.h"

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
};

void TestEngineWrite::imageLandsByteExact_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("timing");
    QTest::newRow("random, no timing") << randomBytes(1 << 20, 7) << false;
    QTest::newRow("compressible, no timing") << compressibleBytes(1 << 20) << false;
    QTest::newRow("random, timing") << randomBytes(1 << 20, 8) << true;
    QTest::newRow("compressible, timing") << compressibleBytes(1 << 20) << true;
}

void TestEngineWrite::imageLandsByteExact()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, timing);
    SimChip chip({}, timing);
    const QString path = chip.writeFile(QStringLiteral("firmware.bin"), image);
    Captured captured;

    const Ending ending = runEngine(profileLine(chip.port(), path), captured);

    QCOMPARE(ending.kind, Ending::Normal);
    QVERIFY(landedAt(chip.flash(), image, 0x20000));
    const QString out = captured.out();
    QVERIFY2(out.contains(QStringLiteral("Hash of data verified.\n")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("Writing at 0x00120000... (100 %)\n")));
    QVERIFY(out.contains(QStringLiteral("Hard resetting via RTS pin...\n")));
    if (qEnvironmentVariableIsSet("ENGINE_TEST_SHOW_OUTPUT"))
        qInfo().noquote() << out << captured.err();
}

QTEST_GUILESS_MAIN(TestEngineWrite)
#include "tst_engine_write.moc"
