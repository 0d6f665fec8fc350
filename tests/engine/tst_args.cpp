#include "args.h"
#include "base/errors.h"
#include "engine.h"

#include <QRegularExpression>
#include <QTest>

#include <variant>

using namespace engine;

namespace {

// The window's own command line for a port and a path.
QStringList profile_line(const QString& port, const QString& path)
{
    return {QStringLiteral("--chip"), QStringLiteral("esp32c3"), QStringLiteral("-p"), port,
            QStringLiteral("-b"), QStringLiteral("1500000"), QStringLiteral("write-flash"),
            QStringLiteral("--flash-mode"), QStringLiteral("dio"), QStringLiteral("--flash-freq"),
            QStringLiteral("80m"), QStringLiteral("--flash-size"), QStringLiteral("4MB"),
            QStringLiteral("--force"), QStringLiteral("0x20000"), path};
}

struct Parsed {
    std::optional<WriteFlashArgs> args;
    std::optional<int> exit_status;
    QString err;
};

Parsed parse(const QStringList& argv)
{
    Parsed result;
    const TextSink err = [&](const QString& text) { result.err += text; };
    try {
        result.args = parse_command_line(argv, err);
    } catch (const ExitRequest& exit) {
        result.exit_status = std::get<int>(exit.status);
    }
    return result;
}

QStringList split(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

class TestArgs : public QObject {
    Q_OBJECT

private slots:
    void profile_vector_is_understood_whole()
    {
        const QString path = QStringLiteral("/tmp/固件 目录/app image.bin");
        const Parsed parsed = parse(profile_line(QStringLiteral("COM10"), path));
        QVERIFY2(parsed.args, qPrintable(parsed.err));
        QCOMPARE(parsed.err, QString());
        const WriteFlashArgs& args = *parsed.args;
        QCOMPARE(args.chip, QStringLiteral("esp32c3"));
        QCOMPARE(args.port, QStringLiteral("COM10"));
        QCOMPARE(args.baud, 1500000u);
        QCOMPARE(args.flash_mode, QStringLiteral("dio"));
        QCOMPARE(args.flash_freq, QStringLiteral("80m"));
        QCOMPARE(args.flash_size, QStringLiteral("4MB"));
        QVERIFY(args.force);
        QCOMPARE(args.before, BeforeConnect::DefaultReset);
        QCOMPARE(args.after, AfterWrite::HardReset);
        QCOMPARE(args.images.size(), std::size_t{1});
        QCOMPARE(args.images[0].address, 0x20000u);
        QCOMPARE(args.images[0].path, path);
    }

    void paths_and_ports_pass_unchanged_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("windows com port, backslashes, blanks, chinese")
            << QStringLiteral("COM3") << QStringLiteral("C:\\Users\\张 三\\固件\\app v2.bin");
        QTest::newRow("unix device, leading dash in the file name")
            << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("-odd name.bin");
    }

    void paths_and_ports_pass_unchanged()
    {
        QFETCH(QString, port);
        QFETCH(QString, path);
        const Parsed parsed = parse(profile_line(port, path));
        QVERIFY2(parsed.args, qPrintable(parsed.err));
        QCOMPARE(parsed.args->port, port);
        QCOMPARE(parsed.args->images.at(0).path, path);
    }

    void good_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("port");
        QTest::addColumn<quint32>("baud");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QList<quint32>>("addresses");
        QTest::addColumn<bool>("noStub");

        QTest::newRow("defaults keep the header")
            << "-p P write-flash 0 a.bin" << "P" << 115200u << "keep" << false << QList<quint32>{0} << false;
        QTest::newRow("ROM loader asked for")
            << "-p P --no-stub write-flash 0 a.bin" << "P" << 115200u << "keep" << false << QList<quint32>{0} << true;
        QTest::newRow("long options with equals")
            << "--port=P --baud=921600 write-flash --flash-mode=qio 0x1000 a.bin"
            << "P" << 921600u << "qio" << false << QList<quint32>{0x1000} << false;
        QTest::newRow("underscore spellings")
            << "--chip esp32c3 --port P --before no_reset --after no_reset write_flash --flash_mode dout "
               "--flash_freq 40m --flash_size 2MB --force 0x0 a.bin"
            << "P" << 115200u << "dout" << true << QList<quint32>{0} << false;
        QTest::newRow("short command options, decimal and upper-case hex addresses")
            << "-c auto -p P -b 460800 write-flash -fm dio -ff 80m -fs 4MB -z 131072 a.bin 0X30000 b.bin"
            << "P" << 460800u << "dio" << false << QList<quint32>{0x20000, 0x30000} << false;
        QTest::newRow("largest address")
            << "-p P write-flash 0xFFFFFFFF a.bin" << "P" << 115200u << "keep" << false
            << QList<quint32>{0xFFFFFFFF} << false;
    }

    void good_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, port);
        QFETCH(quint32, baud);
        QFETCH(QString, mode);
        QFETCH(bool, force);
        QFETCH(QList<quint32>, addresses);
        QFETCH(bool, noStub);

        const Parsed parsed = parse(split(line.toUtf8().constData()));
        QVERIFY2(parsed.args, qPrintable(parsed.err));
        QCOMPARE(parsed.args->noStub, noStub);
        QCOMPARE(parsed.args->port, port);
        QCOMPARE(parsed.args->baud, baud);
        QCOMPARE(parsed.args->flash_mode, mode);
        QCOMPARE(parsed.args->force, force);
        QList<quint32> parsed_addresses;
        for (const ImageArg& image : parsed.args->images)
            parsed_addresses << image.address;
        QCOMPARE(parsed_addresses, addresses);
    }

    void underscore_command_warns()
    {
        const Parsed parsed = parse(split("-p P write_flash 0 a.bin"));
        QVERIFY(parsed.args);
        QVERIFY(parsed.err.contains(QStringLiteral("'write_flash' is deprecated")));
    }

    void bad_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");

        QTest::newRow("empty") << "" << "a command is required";
        QTest::newRow("no port") << "write-flash 0 a.bin" << "--port/-p";
        QTest::newRow("unknown global option") << "-p P --turbo write-flash 0 a.bin" << "--turbo";
        QTest::newRow("unknown command") << "-p P read-flash 0 16 out.bin" << "'read-flash'";
        QTest::newRow("unknown chip") << "--chip esp32s3 -p P write-flash 0 a.bin" << "'esp32s3'";
        QTest::newRow("option without value") << "-p" << "expected one argument";
        QTest::newRow("baud not a number") << "-p P -b fast write-flash 0 a.bin" << "'fast'";
        QTest::newRow("baud zero") << "-p P -b 0 write-flash 0 a.bin" << "'0'";
        QTest::newRow("bad before") << "-p P --before sometimes write-flash 0 a.bin" << "'sometimes'";
        QTest::newRow("bad flash mode") << "-p P write-flash --flash-mode fast 0 a.bin" << "'fast'";
        QTest::newRow("bad flash size") << "-p P write-flash --flash-size 3MB 0 a.bin" << "'3MB'";
        QTest::newRow("unknown command option") << "-p P write-flash --erase-all 0 a.bin" << "--erase-all";
        QTest::newRow("no-stub takes no value") << "-p P --no-stub=1 write-flash 0 a.bin" << "--no-stub";
        QTest::newRow("no-skip belongs to write-flash") << "-p P --no-skip write-flash 0 a.bin" << "--no-skip";
        QTest::newRow("no-skip takes no value") << "-p P write-flash --no-skip=1 0 a.bin" << "--no-skip";
        QTest::newRow("no pairs") << "-p P write-flash --force" << "Must be pairs";
        QTest::newRow("odd pairs") << "-p P write-flash 0 a.bin 0x1000" << "Must be pairs";
        QTest::newRow("address not a number") << "-p P write-flash a.bin 0x0" << "must be a number";
        QTest::newRow("bad hex digits") << "-p P write-flash 0x2G000 a.bin" << "must be a number";
        QTest::newRow("negative address") << "-p P write-flash 0 a.bin -1 b.bin" << "must be a number";
        QTest::newRow("address beyond 32 bits") << "-p P write-flash 0x100000000 a.bin" << "must be a number";
    }

    void bad_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);

        const Parsed parsed = parse(split(line.toUtf8().constData()));
        QVERIFY(!parsed.args);
        QCOMPARE(parsed.exit_status, std::optional<int>(2));
        QVERIFY2(parsed.err.startsWith(QStringLiteral("usage: esptool")), qPrintable(parsed.err));
        QVERIFY2(parsed.err.contains(reason), qPrintable(parsed.err));
        QVERIFY(parsed.err.endsWith(u'\n'));
    }

    // Skipping what the flash holds is on unless write-flash says --no-skip.
    void no_skip()
    {
        QCOMPARE(parse(split("-p P write-flash 0 a.bin")).args->noSkip, false);
        QCOMPARE(parse(split("-p P write-flash --no-skip 0 a.bin")).args->noSkip, true);
    }

    // A front end shows the synopsis under its own name, still aligned.
    void usage_under_a_front_ends_name()
    {
        QString err;
        try {
            parse_command_line({QStringLiteral("-p")}, [&](const QString& text) { err += text; },
                QStringLiteral("vorka-flash-cli"));
            QFAIL("a lone -p is bad usage");
        } catch (const ExitRequest& exit) {
            QCOMPARE(std::get<int>(exit.status), 2);
        }
        QVERIFY2(!err.contains(QStringLiteral("esptool")), qPrintable(err));
        QVERIFY2(err.endsWith(QStringLiteral("vorka-flash-cli: error: argument -p: expected one argument\n")),
            qPrintable(err));
        const QStringList lines = usage(QStringLiteral("vorka-flash-cli")).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1);
        QVERIFY(err.startsWith(lines.join(u'\n')));
        QVERIFY(lines[0].startsWith(QStringLiteral("usage: vorka-flash-cli [--chip")));
        const qsizetype column = QStringLiteral("usage: vorka-flash-cli ").size();
        for (const QString& line : lines.mid(1))
            QVERIFY2(line.indexOf(QRegularExpression(QStringLiteral("\\S"))) >= column, qPrintable(line));
        QCOMPARE(lines[1].indexOf(u'['), column);
    }

    void empty_port_or_path_elements_are_refused_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("empty port") << profile_line(QString(), QStringLiteral("a.bin"));
        QTest::newRow("empty path") << profile_line(QStringLiteral("COM3"), QString());
    }

    void empty_port_or_path_elements_are_refused()
    {
        QFETCH(QStringList, argv);
        const Parsed parsed = parse(argv);
        QVERIFY(!parsed.args);
        QCOMPARE(parsed.exit_status, std::optional<int>(2));
    }
};

QTEST_APPLESS_MAIN(TestArgs)
#include "tst_args.moc"
