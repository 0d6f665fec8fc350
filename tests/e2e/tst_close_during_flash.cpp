// Closing the window during a flash, answered "yes", ends the real program
// promptly and cleanly: exit status 0, no crash, no hang, no sanitizer report.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int START_LIMIT_MS = 30000;
constexpr int END_LIMIT_MS = 10000;

// Runs the program until it says it is closing, then gives it a bounded time to end.
void expect_prompt_clean_end(const QStringList& arguments)
{
    QProcess program;
    program.start(QStringLiteral(CLOSE_PROGRAM), arguments);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    QByteArray said;
    while (!said.contains("closing during flash") && program.state() == QProcess::Running
           && program.waitForReadyRead(START_LIMIT_MS))
        said += program.readAllStandardOutput();
    QVERIFY2(said.contains("closing during flash"), said.constData());

    const bool ended = program.waitForFinished(END_LIMIT_MS);
    if (!ended)
        program.kill();
    said += program.readAllStandardOutput();
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(ended, "the program did not end after the close");
    QVERIFY2(said.contains("asked: 烧录仍在进行"), said.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, (said + errors).constData());
    for (const char* report : {"Sanitizer", "runtime error", "QThread: Destroyed"})
        QVERIFY2(!errors.contains(report), errors.constData());
}

} // namespace

class TestCloseDuringFlash : public QObject {
    Q_OBJECT

private slots:
    void scripted_slow_engine()
    {
        QTemporaryDir dir;
        const QString firmware = dir.filePath(QStringLiteral("app.bin"));
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5A'));
        file.close();
        expect_prompt_clean_end({firmware, QStringLiteral("COM7"), QStringLiteral("--scripted-engine")});
    }
};

QTEST_GUILESS_MAIN(TestCloseDuringFlash)
#include "tst_close_during_flash.moc"
