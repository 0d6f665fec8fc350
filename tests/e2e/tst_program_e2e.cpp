// The real program, as its own process, against the simulated chip.
#include "program_process.h"
#include "sim_chip.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each case starts a separately built executable, hands it an image file and the device path of a
// SimChip, and judges it from outside. One case runs CLOSE_PROGRAM through the shared helper while
// the chip models real flash times. The other runs FLASH_ONCE_PROGRAM as another user and checks
// the lines it prints. The SimChip has to outlive the child process, because it serves the port
// and its temporary directory holds the image.
const QString HINT_OPEN = QStringLiteral("提示：串口无法打开（被占用或不存在），请关闭占用程序后重试。");
const QString HINT_DENIED = QStringLiteral("提示：串口被占用（拒绝访问），请关闭占用该串口的程序后重试。");

} // namespace

class TestProgramE2e : public QObject {
    Q_OBJECT

private slots:
    void closing_during_a_real_flash_ends_the_program()
    {
        SimChip chip({}, true); // line rate and flash times modelled: the flash takes seconds
        const QString firmware = chip.write_file(QStringLiteral("app.bin"), test_image(1024 * 1024));
        program_process::expect_prompt_clean_end(QStringLiteral(CLOSE_PROGRAM), {firmware, chip.port()});
    }

    // An unprivileged user against a device node only root may open: the
    // suite runs as root, where file permissions deny nothing.
    void denied_access_is_reported_with_its_hint()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv to run the program as another user");
        SimChip chip;
        QVERIFY(::chmod(chip.port().toLocal8Bit().constData(), 0600) == 0);
        const QString firmware = chip.write_file(QStringLiteral("app.bin"), test_image(4096));
        const QString folder = QFileInfo(firmware).path();
        // QTemporaryDir creates its folder for the owner alone. Without search permission here,
        // user 65534 would fail on the image file and never reach the port.
        QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0755) == 0);
        QVERIFY(::chmod(firmware.toLocal8Bit().constData(), 0644) == 0);

        QProcess program;
        program.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                   QStringLiteral(FLASH_ONCE_PROGRAM), firmware, chip.port()});
        QVERIFY(program.waitForFinished(program_process::START_LIMIT_MS));
        const QString said = QString::fromUtf8(program.readAllStandardOutput());
        const QByteArray errors = program.readAllStandardError();
        // By convention 126 means a command was found but could not be executed, and 127 that it
        // was not found.
        if (program.exitCode() == 126 || program.exitCode() == 127)
            QSKIP("the unprivileged user cannot run the program here");
        // A failed flash still exits with 0; the failure shows only in the printed lines.
        QVERIFY2(program.exitCode() == 0, qPrintable(said + QString::fromUtf8(errors)));
        program_process::expect_no_reports(errors);

        QStringList lines = said.split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("flash_ms ")); });
        const QString failure_line = QStringLiteral("line err ✘ 烧录失败：Could not open %1, the port is busy or doesn't exist.")
                                         .arg(chip.port());
        const qsizetype failure_at = lines.indexOf(failure_line);
        QVERIFY2(failure_at > 0, qPrintable(said));
        QVERIFY2(lines.mid(failure_at).filter(QStringLiteral("PermissionError")).size() >= 1, qPrintable(said));
        // Both keys are in the text, so both hints follow, in table order.
        const QStringList tail{QStringLiteral("line err ") + HINT_OPEN, QStringLiteral("line err ") + HINT_DENIED,
            QStringLiteral("status 烧录失败 ✘    串口: ") + chip.port(), QStringLiteral("usable yes")};
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        for (const QString& line : lines.mid(failure_at, lines.size() - failure_at - 2))
            QVERIFY2(line.startsWith(QStringLiteral("line err ")), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestProgramE2e)
#include "tst_program_e2e.moc"
