/*
 * Checks the command line tool on two levels: what cli::parse_request makes of an argument list,
 * and what the built program prints and returns when it is started. The parser tests cut a line of
 * text into words and compare the action, the tool's own settings and the arguments left for the
 * engine. The program tests start CLI_PROGRAM as a separate process, most of them through
 * run_tool, and compare the exit status, standard output and standard error. They need no board:
 * the runs end at help, at a refused argument or file, or at ports that do not exist.
 */
#include "../system_words.h"
#include "tool_options.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using cli::Action;
using engine::Verbosity;

namespace {

// Cuts at blanks only and knows no quotes, so a row cannot spell an argument that contains a
// blank; program_answers puts such paths in after the split. An empty line gives an empty list,
// not a list with one empty word.
QStringList split(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// The status stays -1 unless the program ended normally. The tests expect 0 or 2 from it, so a
// failed start, a timeout or a crash shows up as a wrong status.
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

// Waits up to 30 seconds for the program to end and reads both channels afterwards; QProcess
// buffers them meanwhile, so a long help text cannot block the program on a full pipe.
Run run_tool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(CLI_PROGRAM), arguments);
    Run run;
    // A crashed program counts as finished for waitForFinished, so the exit status has to be asked
    // for separately before the exit code means anything.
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
    // The tool takes its own options from the start of the line; from the first word it does not
    // own, these rows expect the rest to reach the engine unchanged and in order.
    void own_options_come_off_the_front_only_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Verbosity>("verbosity");
        QTest::addColumn<QString>("engine_line");
        const QString flash = QStringLiteral("-p P write-flash 0x0 a.bin");
        QTest::newRow("nothing") << "" << Action::Flash << Verbosity::Normal << "";
        QTest::newRow("plain") << flash << Action::Flash << Verbosity::Normal << flash;
        // Both spellings set the same level; giving the option twice does not raise it further.
        QTest::newRow("verbose twice, both spellings")
            << "-v --verbose " + flash << Action::Flash << Verbosity::Verbose << flash;
        // --no-stub is not the tool's own option, so the -v behind it is no longer looked at and
        // the verbosity stays Normal.
        QTest::newRow("an option the engine parses stays theirs")
            << "--no-stub -v " + flash << Action::Flash << Verbosity::Normal << "--no-stub -v " + flash;
        QTest::newRow("help among the engine's arguments stays theirs")
            << "-p P --help write-flash 0x0 -h" << Action::Flash << Verbosity::Normal << "-p P --help write-flash 0x0 -h";
        // Options are matched as whole words: a prefix test for --help would turn this into
        // ShowHelp.
        QTest::newRow("a longer word is not an option") << "--help-me" << Action::Flash << Verbosity::Normal << "--help-me";
        QTest::newRow("help") << "--help" << Action::ShowHelp << Verbosity::Normal << "";
        QTest::newRow("short help after verbose") << "-v -h" << Action::ShowHelp << Verbosity::Verbose << "";
        QTest::newRow("version") << "--version" << Action::ShowVersion << Verbosity::Normal << "";
        // --version comes first here, so the result does not depend on which of the two is read
        // first.
        QTest::newRow("help wins over version") << "--version --help" << Action::ShowHelp << Verbosity::Normal << "";
    }

    void own_options_come_off_the_front_only()
    {
        QFETCH(QString, line);
        QFETCH(Action, action);
        QFETCH(Verbosity, verbosity);
        QFETCH(QString, engine_line);
        // The input and the expected engine line go through the same split, so an empty
        // engine_line stands for an empty argument list.
        const cli::Request request = cli::parse_request(split(line.toUtf8().constData()));
        QCOMPARE(request.action, action);
        QCOMPARE(request.verbosity, verbosity);
        QCOMPARE(request.engine_arguments, split(engine_line.toUtf8().constData()));
    }

    // An empty problem means the line is accepted. The rows with BadUsage still state the watch,
    // report and engine line they expect, since the request carries what was parsed along with the
    // complaint.
    void production_options_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("watch");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("engine_line");
        const QString flash = QStringLiteral("-b 1500000 write-flash 0x0 a.bin");
        QTest::newRow("every board") << "--every-board " + flash << Action::FlashEveryBoard << false << "" << "" << flash;
        QTest::newRow("watch, report, verbose in any order")
            << "--report r.jsonl -v --watch --every-board " + flash << Action::FlashEveryBoard << true << "r.jsonl" << ""
            << flash;
        QTest::newRow("report with =") << "--every-board --report=报告.jsonl " + flash << Action::FlashEveryBoard << false
                                       << "报告.jsonl" << "" << flash;
        // The refused request keeps watch set and has the flash command already cut off, so the
        // complaint does not undo the parsing.
        QTest::newRow("watch without every board")
            << "--watch " + flash << Action::BadUsage << true << "" << "argument --watch: only with --every-board or several -p" << flash;
        QTest::newRow("report without every board") << "--report r " + flash << Action::BadUsage << false << "r"
                                                    << "argument --report: only with --every-board or several -p" << flash;
        // Nothing follows --report, so its value is missing; the row with "--report=" has a value
        // that is empty, which is a different complaint.
        QTest::newRow("report without its file") << "--every-board --report" << Action::BadUsage << false << ""
                                                 << "argument --report: expected one argument" << "";
        // The word after "--report=" must not be taken as the file name: the flash command stays
        // whole in the engine line.
        QTest::newRow("report with an empty name") << "--every-board --report= " + flash << Action::BadUsage << false << ""
                                                   << "argument --report: the file name is empty" << flash;
        QTest::newRow("help wins") << "--every-board --help" << Action::ShowHelp << false << "" << "" << "";
        // The values of --only and --skip have no column of their own; production_options checks
        // them for this row by its name.
        QTest::newRow("only and skip, repeated") << "--every-board --only 10C4:EA60 --skip=COM7 --only COM5 " + flash
                                                 << Action::FlashEveryBoard << false << "" << "" << flash;
        // The message names --every-board alone, while those for --watch and --report also allow
        // several -p.
        QTest::newRow("skip without every board") << "--skip COM7 " + flash << Action::BadUsage << false << ""
                                                  << "argument --skip: only with --every-board" << flash;
        // "EA6" is one hex digit short of a product id, and the word is not accepted as a port
        // name either, so it is refused instead of matching no board.
        QTest::newRow("only naming nothing") << "--every-board --only 10C4:EA6 " + flash << Action::BadUsage << false << ""
                                             << "argument --only: '10C4:EA6' is neither a port name nor a USB VID:PID such as 10C4:EA60"
                                             << flash;
    }

    void production_options()
    {
        QFETCH(QString, line);
        QFETCH(Action, action);
        QFETCH(bool, watch);
        QFETCH(QString, report);
        QFETCH(QString, problem);
        QFETCH(QString, engine_line);
        const cli::Request request = cli::parse_request(split(line.toUtf8().constData()));
        QCOMPARE(request.action, action);
        QCOMPARE(request.production.watch, watch);
        QCOMPARE(request.production.report_path, report);
        QCOMPARE(request.usage_problem, problem);
        QCOMPARE(request.engine_arguments, split(engine_line.toUtf8().constData()));
        // Tied to the row's name: rename the row and this string together, or the two lists are no
        // longer compared. COM5 comes from the second --only, so repeated options add up in the
        // order given.
        if (QByteArray(QTest::currentDataTag()) == "only and skip, repeated") {
            QCOMPARE(request.production.only, (QStringList{QStringLiteral("10C4:EA60"), QStringLiteral("COM5")}));
            QCOMPARE(request.production.skip, QStringList{QStringLiteral("COM7")});
        }
    }

    // -p given several times, or with --every-board, names the line's boards;
    // one -p alone stays the engine's.
    void named_ports_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("every_board");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("engine_line");
        const QString flash = QStringLiteral("write-flash 0x0 a.bin");
        const QStringList none;
        // The lone -p stays where it was in the engine's arguments, and the list of ports stays
        // empty.
        QTest::newRow("one -p is the plain run") << "-p P -b 921600 " + flash << Action::Flash << false << none
                                                 << "-p P -b 921600 " + flash;
        // Different names are counted, not options: P and P make one port, so this is a plain run
        // and both copies go on to the engine.
        QTest::newRow("the same port twice is one board") << "-p P --port P " + flash << Action::Flash << false << none
                                                          << "-p P --port P " + flash;
        // Unlike the tool's own options, the ports are picked out from among the engine's options
        // as well. What remains, here --chip, -b and --no-stub, keeps its order.
        QTest::newRow("several -p, every spelling")
            << "--chip esp32c3 -p P -b 921600 --port=Q --port R --no-stub " + flash << Action::FlashEveryBoard << false
            << QStringList{"P", "Q", "R"} << "--chip esp32c3 -b 921600 --no-stub " + flash;
        // P, Q, P becomes P, Q: a repeated port is dropped and the first mention sets the order.
        // Two ports also make --report acceptable without --every-board.
        QTest::newRow("several -p, one twice") << "--report r -p P -p Q -p P " + flash << Action::FlashEveryBoard << false
                                               << QStringList{"P", "Q"} << flash;
        // With --every-board a single -p is enough to be moved from the engine's arguments to the
        // list of ports.
        QTest::newRow("with every board") << "--every-board --skip 10C4:EA60 -p P " + flash << Action::FlashEveryBoard
                                          << true << QStringList{"P"} << flash;
        // The search for ports ends at the command word, so R does not become a third port and its
        // -p is passed on in place.
        QTest::newRow("-p after the command is the engine's") << "-p P -p Q write-flash -p R 0x0 a.bin"
                                                              << Action::FlashEveryBoard << false << QStringList{"P", "Q"}
                                                              << "write-flash -p R 0x0 a.bin";
    }

    void named_ports()
    {
        QFETCH(QString, line);
        QFETCH(Action, action);
        QFETCH(bool, every_board);
        QFETCH(QStringList, ports);
        QFETCH(QString, engine_line);
        const cli::Request request = cli::parse_request(split(line.toUtf8().constData()));
        QCOMPARE(request.usage_problem, QString());
        QCOMPARE(request.action, action);
        // Several -p also give the action FlashEveryBoard, but this flag is true only when
        // --every-board itself was given; code that needs to know which has to look here.
        QCOMPARE(request.production.every_board, every_board);
        QCOMPARE(request.production.ports, ports);
        QCOMPARE(request.engine_arguments, split(engine_line.toUtf8().constData()));
    }

    // The installed program as a user meets it: what it prints where, and its status.
    void program_answers_data()
    {
        // The columns out and err are regular expressions. @missing, @small and @reason stand for
        // texts known only at run time, which program_answers fills in before it starts the
        // program.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Without the multiline option ^ and $ refer to the whole text and not to each line, so
        // this asks for an empty channel.
        const QString nothing = QStringLiteral("^$");
        // Only the start is matched here; the full text is compared in the test of the help
        // further down.
        const QString help = QStringLiteral("^usage: vorka-flash-cli \\[-v\\] \\[--chip");
        QTest::newRow("--help") << split("--help") << 0 << help << nothing;
        QTest::newRow("-h") << split("-h") << 0 << help << nothing;
        QTest::newRow("--version") << split("--version") << 0
                                   << QStringLiteral("^vorka-flash-cli " PROJECT_VERSION "\\n$") << nothing;
        // The usage line that comes with an error starts at --chip, without the [-v] that opens
        // the help text.
        QTest::newRow("no arguments")
            << QStringList() << 2 << nothing
            << QStringLiteral("^usage: vorka-flash-cli \\[--chip.*\\n"
                              "vorka-flash-cli: error: a command is required: write-flash\\n$");
        QTest::newRow("unknown option") << split("-p P write-flash --erase-all 0x0 a.bin") << 2 << nothing
                                        << QStringLiteral("^usage: vorka-flash-cli .*\\n"
                                                          "vorka-flash-cli: error: unrecognized argument: --erase-all\\n$");
        // Port P does not exist either, yet the expected message is about the image: the file has
        // to be reported before the port is tried.
        QTest::newRow("missing image")
            << split("-p P write-flash 0x20000 @missing") << 2 << nothing
            << QStringLiteral("^\\nA fatal error occurred: Could not read image file '@missing': @reason\\n$");
        // The production line checks its images before it looks for boards.
        QTest::newRow("every board, missing image")
            << split("--every-board write-flash 0x20000 @missing") << 2 << nothing
            << QStringLiteral("^\\nA fatal error occurred: Could not read image file '@missing': @reason\\n$");
        // 4MB ends at 0x400000, so 0x3ff000 leaves 0x1000 = 4096 bytes for a file of 8192. The
        // pattern has no $ at its end, which leaves the rest of the message open.
        QTest::newRow("every board, image too big")
            << split("--every-board write-flash --flash-size 4MB 0x3ff000 @small") << 2 << nothing
            << QStringLiteral("^\\nA fatal error occurred: File '@small' \\(length 8192\\) at offset 0x003ff000 will not fit");
        QTest::newRow("every board with an empty port") << split("--every-board --port= write-flash 0x0 a.bin") << 2 << nothing
                                                        << QStringLiteral("^usage: vorka-flash-cli .*\\n"
                                                                          "vorka-flash-cli: error: argument --port/-p: the port name is empty\\n$");
        // Naming two ports does not stand in for --every-board here, although it does for --watch
        // and --report.
        QTest::newRow("skip with named ports only") << split("--skip P -p P -p Q write-flash 0x0 a.bin") << 2 << nothing
                                                    << QStringLiteral("^usage: vorka-flash-cli .*\\n"
                                                                      "vorka-flash-cli: error: argument --skip: only with --every-board\\n$");
        QTest::newRow("watch alone") << split("--watch -p P write-flash 0x0 a.bin") << 2 << nothing
                                     << QStringLiteral("^usage: vorka-flash-cli .*\\n"
                                                       "vorka-flash-cli: error: argument --watch: only with --every-board or several -p\\n$");
        // The report's folder is the path of a file that was never made, so opening it fails on
        // each system. The image is a good one, so its check cannot answer first. The system's
        // reason after the colon is left open.
        QTest::newRow("report that cannot be opened")
            << split("--every-board --report @missing/r.jsonl write-flash 0x20000 @small") << 2 << nothing
            << QStringLiteral("^Could not open the report file '@missing/r.jsonl': ");
    }

    void program_answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        // Chinese characters and a blank in the name check that the path reaches the program as
        // one argument and comes back unharmed in its message.
        const QString missing = dir.filePath(QStringLiteral("没有 image.bin"));
        const QString small = dir.filePath(QStringLiteral("small.bin"));
        QFile small_file(small);
        // The size matters: the row with the image that is too big expects "length 8192" in the
        // message.
        QVERIFY(small_file.open(QIODevice::WriteOnly) && small_file.write(QByteArray(8192, '\x5A')) == 8192);
        small_file.close();
        // The arguments take the bare path. In err the same path becomes part of a pattern, so it
        // is escaped there: a dot or a Windows backslash would otherwise be read as pattern
        // syntax.
        arguments.replaceInStrings(QStringLiteral("@missing"), missing);
        arguments.replaceInStrings(QStringLiteral("@small"), small);
        err.replace(QStringLiteral("@missing"), QRegularExpression::escape(missing));
        err.replace(QStringLiteral("@reason"), QRegularExpression::escape(missing_file_reason()));
        err.replace(QStringLiteral("@small"), QRegularExpression::escape(small));

        const Run run = run_tool(arguments);
        QCOMPARE(run.status, status);
        // Lets ".*" run across line ends, as the patterns for errors need to get from the usage
        // text to the message below it.
        const auto options = QRegularExpression::DotMatchesEverythingOption;
        QVERIFY2(QRegularExpression(out, options).match(run.out).hasMatch(), qPrintable(run.out));
        QVERIFY2(QRegularExpression(err, options).match(run.err).hasMatch(), qPrintable(run.err));
        // Checked for every row, because a pattern without a $ at its end would let such a line
        // pass.
        QVERIFY2(!run.err.contains(QStringLiteral("esptool:")), qPrintable(run.err));
    }

#ifndef Q_OS_WIN
    // Output piped into a program that has quit (`| head`): the line still
    // ends its boards and its exit status says how they went; a write to
    // the closed pipe must not kill it.
    void output_into_a_closed_pipe_does_not_end_the_line()
    {
        QTemporaryDir dir;
        const QString small = dir.filePath(QStringLiteral("small.bin"));
        QFile small_file(small);
        QVERIFY(small_file.open(QIODevice::WriteOnly) && small_file.write(QByteArray(8192, '\x5A')) == 8192);
        small_file.close();
        // Neither this path nor the one with "-2" added exists, so both boards fail without
        // hardware, while the good image gets the run past the image check.
        const QString missing = dir.filePath(QStringLiteral("no-such-port"));
        QProcess shell;
        // bash is needed for PIPESTATUS: its first entry is the tool's own status, where $? would
        // be that of head. The words after the script become $0, $1 and $2, that is the program,
        // the port and the image; passed this way and quoted, their paths need no escaping. "head
        // -c 0" quits without reading anything.
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"),
            QStringLiteral("\"$0\" -p \"$1\" -p \"$1-2\" write-flash 0x20000 \"$2\" | head -c 0; "
                           "echo \"status ${PIPESTATUS[0]}\""),
            QStringLiteral(CLI_PROGRAM), missing, small});
        QVERIFY(shell.waitForFinished(30000));
        const QString said = QString::fromUtf8(shell.readAllStandardOutput());
        // 141 would be the tool killed by SIGPIPE; 1 is two boards that failed.
        QCOMPARE(said.trimmed(), QStringLiteral("status 1"));
    }
#endif

    void help_says_what_the_tool_does_and_lists_its_options()
    {
        const Run run = run_tool({QStringLiteral("--help")});
        QCOMPARE(run.status, 0);
        // Compares the whole output, so a stray line before or after the help text fails as well.
        QCOMPARE(run.out, cli::help_text());
        // The comparison above would still hold if an option were dropped from the help text
        // itself, so each is looked for by name. The line break and two blanks in front tie it to
        // the start of an entry in the option list, not to a mention in a sentence.
        for (const char* expected : {"ESP32-C3", "write-flash", "\n  -v, --verbose  ", "\n  --no-stub  ",
                                     "\n  --every-board  ", "\n  -p, --port PORT  ", "\n  --watch  ", "\n  --report FILE  ",
                                     "\n  -h, --help  ", "\n  --version  ", "Exit status: 0"})
            QVERIFY2(run.out.contains(QLatin1String(expected)), expected);
        // The example as this system's shell takes it: its port names, its line continuation.
#ifdef Q_OS_WIN
        QVERIFY2(run.out.contains(QLatin1String(" -p COM3 -b 1500000 write-flash ^\n")), qPrintable(run.out));
#else
        // In the string "\\\n" is one backslash and a line break, the continuation of a POSIX
        // shell.
        QVERIFY2(run.out.contains(QLatin1String(" -p /dev/ttyACM0 -b 1500000 write-flash \\\n")), qPrintable(run.out));
#endif
    }
};

// Runs with a QCoreApplication only: the tests use files and processes but no window, so they need
// no display.
QTEST_GUILESS_MAIN(TestCliTool)
#include "tst_cli_tool.moc"
