#include "../system_words.h"
#include "tool_options.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using cli::Action;
using engine::Verbosity;

namespace {

QStringList split(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// A console program's lines as written: a Windows console program ends them
// with CRLF (its C runtime's text mode), read here as the "\n" they stand for.
QString console_text(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return text;
}

Run run_tool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(CLI_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = console_text(process.readAllStandardOutput());
    run.err = console_text(process.readAllStandardError());
    return run;
}

} // namespace

class TestCliTool : public QObject {
    Q_OBJECT

private slots:
    void own_options_come_off_the_front_only_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Verbosity>("verbosity");
        QTest::addColumn<QString>("engine_line");
        const QString flash = QStringLiteral("-p P write-flash 0x0 a.bin");
        QTest::newRow("nothing") << "" << Action::Flash << Verbosity::Normal << "";
        QTest::newRow("plain") << flash << Action::Flash << Verbosity::Normal << flash;
        QTest::newRow("verbose twice, both spellings")
            << "-v --verbose " + flash << Action::Flash << Verbosity::Verbose << flash;
        QTest::newRow("an option the engine parses stays theirs")
            << "--no-stub -v " + flash << Action::Flash << Verbosity::Normal << "--no-stub -v " + flash;
        QTest::newRow("help among the engine's arguments stays theirs")
            << "-p P --help write-flash 0x0 -h" << Action::Flash << Verbosity::Normal << "-p P --help write-flash 0x0 -h";
        QTest::newRow("a longer word is not an option") << "--help-me" << Action::Flash << Verbosity::Normal << "--help-me";
        QTest::newRow("help") << "--help" << Action::ShowHelp << Verbosity::Normal << "";
        QTest::newRow("short help after verbose") << "-v -h" << Action::ShowHelp << Verbosity::Verbose << "";
        QTest::newRow("version") << "--version" << Action::ShowVersion << Verbosity::Normal << "";
        QTest::newRow("help wins over version") << "--version --help" << Action::ShowHelp << Verbosity::Normal << "";
    }

    void own_options_come_off_the_front_only()
    {
        QFETCH(QString, line);
        QFETCH(Action, action);
        QFETCH(Verbosity, verbosity);
        QFETCH(QString, engine_line);
        const cli::Request request = cli::parse_request(split(line.toUtf8().constData()));
        QCOMPARE(request.action, action);
        QCOMPARE(request.verbosity, verbosity);
        QCOMPARE(request.engine_arguments, split(engine_line.toUtf8().constData()));
    }

    // The installed program as a user meets it: what it prints where, and its status.
    void program_answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString nothing = QStringLiteral("^$");
        const QString help = QStringLiteral("^usage: vorka-flash-cli \\[-v\\] \\[--chip");
        QTest::newRow("--help") << split("--help") << 0 << help << nothing;
        QTest::newRow("-h") << split("-h") << 0 << help << nothing;
        QTest::newRow("--version") << split("--version") << 0
                                   << QStringLiteral("^vorka-flash-cli " PROJECT_VERSION "\\n$") << nothing;
        QTest::newRow("no arguments")
            << QStringList() << 2 << nothing
            << QStringLiteral("^usage: vorka-flash-cli \\[--chip.*\\n"
                              "vorka-flash-cli: error: a command is required: write-flash\\n$");
        QTest::newRow("unknown option") << split("-p P write-flash --erase-all 0x0 a.bin") << 2 << nothing
                                        << QStringLiteral("^usage: vorka-flash-cli .*\\n"
                                                          "vorka-flash-cli: error: unrecognized argument: --erase-all\\n$");
        QTest::newRow("missing image")
            << split("-p P write-flash 0x20000 @missing") << 2 << nothing
            << QStringLiteral("^\\nA fatal error occurred: Could not read image file '@missing': @reason\\n$");
    }

    void program_answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("没有 image.bin"));
        arguments.replaceInStrings(QStringLiteral("@missing"), missing);
        err.replace(QStringLiteral("@missing"), QRegularExpression::escape(missing));
        err.replace(QStringLiteral("@reason"), QRegularExpression::escape(missing_file_reason()));

        const Run run = run_tool(arguments);
        QCOMPARE(run.status, status);
        const auto options = QRegularExpression::DotMatchesEverythingOption;
        QVERIFY2(QRegularExpression(out, options).match(run.out).hasMatch(), qPrintable(run.out));
        QVERIFY2(QRegularExpression(err, options).match(run.err).hasMatch(), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("esptool:")), qPrintable(run.err));
    }

    void help_says_what_the_tool_does_and_lists_its_options()
    {
        const Run run = run_tool({QStringLiteral("--help")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, cli::help_text());
        for (const char* expected : {"ESP32-C3", "write-flash", "\n  -v, --verbose  ", "\n  --no-stub  ",
                                     "\n  -h, --help  ", "\n  --version  ", "Exit status: 0"})
            QVERIFY2(run.out.contains(QLatin1String(expected)), expected);
        // The example as this system's shell takes it: its port names, its line continuation.
#ifdef Q_OS_WIN
        QVERIFY2(run.out.contains(QLatin1String(" -p COM3 -b 1500000 write-flash ^\n")), qPrintable(run.out));
#else
        QVERIFY2(run.out.contains(QLatin1String(" -p /dev/ttyACM0 -b 1500000 write-flash \\\n")), qPrintable(run.out));
#endif
    }
};

QTEST_GUILESS_MAIN(TestCliTool)
#include "tst_cli_tool.moc"
