// Closing the window during a flash, answered "yes", ends the real program
// promptly and cleanly: exit status 0, no crash, no hang, no sanitizer report.
#include "program_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
        program_process::expect_prompt_clean_end(QStringLiteral(CLOSE_PROGRAM), {firmware, QStringLiteral("COM7"), QStringLiteral("--scripted-engine")});
    }
};

QTEST_GUILESS_MAIN(TestCloseDuringFlash)
#include "tst_close_during_flash.moc"
