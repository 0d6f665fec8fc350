// -p PORT given several times, alone or with --every-board: the whole command
// line through the production line, on simulated boards on a hub.
#include "board_hub.h"
#include "every_board_command.h"
#include "line_fixture.h"
#include "tool_options.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cli;

namespace {

constexpr std::uint32_t kAddress = 0x20000;
constexpr quint16 kUnknownVendor = 0x1234;

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// The tool's command line as main() takes it, with the hub's ports; a
// pseudo-terminal has no modem lines, so no reset.
Outcome run_command(BoardHub& hub, const Firmware& firmware, const QStringList& tool_options)
{
    const QStringList engine_tail = {QStringLiteral("--chip"), QStringLiteral("esp32c3"), QStringLiteral("--before"),
        QStringLiteral("no-reset"), QStringLiteral("--after"), QStringLiteral("no-reset"), QStringLiteral("-b"),
        QStringLiteral("921600"), QStringLiteral("write-flash"), QStringLiteral("0x20000"), firmware.path};
    const Request request = parse_request(tool_options + engine_tail);
    if (request.action != Action::FlashEveryBoard)
        return {};
    Captured out;
    Captured err;
    Outcome outcome;
    outcome.status = run_every_board(request, {out.sink(), err.sink()}, {hub.enumerator(), engine::openSerialPort});
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

QStringList port_options(const std::vector<const SimChip*>& chips)
{
    QStringList options;
    for (const SimChip* chip : chips)
        options << QStringLiteral("-p") << chip->port();
    return options;
}

} // namespace

class TestNamedPorts : public QObject {
    Q_OBJECT

private slots:
    // Several -p flash those boards, and only those, at once; one behind an
    // adapter the rules do not know is taken all the same, one named twice
    // is one board.
    void several_ports_flash_those_boards_at_once()
    {
        const Firmware firmware(96 * 1024);
        BoardHub hub;
        const SimChip& first = hub.plug();
        const SimChip& unknown = hub.plug();
        hub.set_vendor(unknown, kUnknownVendor);
        const SimChip& left_alone = hub.plug();
        const QString report_path = firmware.dir.filePath(QStringLiteral("boards.jsonl"));
        QStringList options = {QStringLiteral("--report"), report_path};
        options += port_options({&first, &unknown});
        options << QStringLiteral("--port=") + first.port();
        const Outcome outcome = run_command(hub, firmware, options);

        QVERIFY2(outcome.status == 0, qPrintable(outcome.out + outcome.err));
        for (const SimChip* chip : {&first, &unknown}) {
            QCOMPARE(chip->flash(kAddress, firmware.bytes.size()), firmware.bytes);
            QCOMPARE(outcome.out.count(chip->port() + QStringLiteral(": passed in ")), 1);
            QVERIFY2(outcome.out.contains(chip->port() + QStringLiteral(": connected, MAC ")), qPrintable(outcome.out));
        }
        QFile report(report_path);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QList<QByteArray> records = report.readAll().trimmed().split('\n');
        QCOMPARE(records.size(), 2);
        QStringList recorded;
        for (const QByteArray& record : records) {
            const QJsonObject object = QJsonDocument::fromJson(record).object();
            QCOMPARE(object.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
            recorded << object.value(QStringLiteral("port")).toString();
        }
        recorded.sort();
        QStringList named = {first.port(), unknown.port()};
        named.sort();
        QCOMPARE(recorded, named);
        QCOMPARE(left_alone.flash(kAddress, 16), QByteArray(16, '\xFF'));
        QVERIFY2(!outcome.out.contains(left_alone.port()), qPrintable(outcome.out));
        QVERIFY2(outcome.out.endsWith(QStringLiteral("2 board(s): 2 passed, 0 failed.\n")), qPrintable(outcome.out));
    }

    // With --every-board the named ports add to the ones found; --skip
    // narrows what is found, not what is named.
    void with_every_board_they_add_to_the_boards_found()
    {
        const Firmware firmware(64 * 1024);
        BoardHub hub;
        const SimChip& found = hub.plug();
        const SimChip& named = hub.plug();
        hub.set_vendor(named, kUnknownVendor);
        const SimChip& skipped = hub.plug();
        const SimChip& skipped_but_named = hub.plug();
        hub.add_other_port(QStringLiteral("/dev/ttyS0"));
        QStringList options = {QStringLiteral("--every-board"), QStringLiteral("--skip"), skipped.port(),
            QStringLiteral("--skip"), skipped_but_named.port()};
        options += port_options({&named, &skipped_but_named, &found});
        const Outcome outcome = run_command(hub, firmware, options);

        QVERIFY2(outcome.status == 0, qPrintable(outcome.out + outcome.err));
        for (const SimChip* chip : {&found, &named, &skipped_but_named})
            QCOMPARE(chip->flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QCOMPARE(skipped.flash(kAddress, 16), QByteArray(16, '\xFF'));
        QVERIFY2(!outcome.out.contains(QStringLiteral("/dev/ttyS0")), qPrintable(outcome.out));
        QVERIFY2(outcome.out.endsWith(QStringLiteral("3 board(s): 3 passed, 0 failed.\n")), qPrintable(outcome.out));
    }

    // A named port the system does not list is still tried, and its failure
    // is the run's; the named board that is there is flashed.
    void named_port_that_is_not_there_fails_alone()
    {
        const Firmware firmware(32 * 1024);
        BoardHub hub;
        const SimChip& board = hub.plug();
        const QString absent = QStringLiteral("/dev/no-such-port-30");
        const Outcome outcome = run_command(hub, firmware, {QStringLiteral("-p"), absent, QStringLiteral("-p"), board.port()});

        QCOMPARE(outcome.status, 1);
        QCOMPARE(board.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY2(outcome.out.contains(absent + QStringLiteral(": failed")), qPrintable(outcome.out));
        QVERIFY2(outcome.out.endsWith(QStringLiteral("2 board(s): 1 passed, 1 failed.\n")), qPrintable(outcome.out));
    }
};

QTEST_GUILESS_MAIN(TestNamedPorts)
#include "tst_named_ports.moc"
