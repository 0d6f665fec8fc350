// The production line against simulated boards plugged into a hub the test
// controls: each board on its own thread, on images made once.
#include "board_hub.h"
#include "line_fixture.h"
#include "production_line.h"
#include "summary_table.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

#include <unistd.h>

using namespace cli;
using namespace production;

namespace {

// The expected texts and file offsets further down spell this address out as 0x00020000, so they
// change with it.
constexpr std::uint32_t kAddress = 0x20000;

// A flash through the line, the way --every-board sets it up; a
// pseudo-terminal has no modem lines, so no reset.
ProductionSetup setup_for(BoardHub& hub, const Firmware& firmware, std::uint32_t baud = 921600)
{
    // Watch, report, selection and banner_settle are not touched here; a test that needs them sets
    // them on the returned setup before a line takes it over.
    ProductionSetup setup;
    engine::WriteFlashArgs args;
    args.chip = QStringLiteral("esp32c3");
    args.baud = baud;
    args.before = engine::BeforeConnect::NoReset;
    args.after = engine::AfterWrite::NoReset;
    args.images = {{kAddress, firmware.path}};
    // The engine's console gets two sinks that drop their text. What a test reads back has come
    // through the line's LineOutput.
    setup.job.write = engine::BoardWrite(args, engine::Console({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal));
    setup.job.open_link = engine::openSerialPort;
    setup.list_ports = hub.enumerator();
    // With a poll every 50 ms, the pauses of 200 ms and more in the tests below span several looks
    // at the port list.
    setup.poll_interval = std::chrono::milliseconds(50);
    return setup;
}

// The line running on a thread of its own, as the tool's main thread runs it
// while the signals arrive elsewhere.
class RunningLine {
public:
    // The line is already running when the constructor returns, so whatever a test then does to
    // the hub happens alongside it. The Captured has to outlive this object, as the thread may
    // write to it until it is joined.
    RunningLine(ProductionSetup setup, Captured& captured)
        : _output(captured.sink())
        , _line(std::move(setup), _output)
        , _thread([this] { _summary = _line.run(); })
    {
    }
    // A test that failed half-way leaves nothing running behind it.
    ~RunningLine()
    {
        // After finish() the thread is joined already, and joining it a second time would throw.
        if (!_thread.joinable())
            return;
        // The first request lets running boards finish and the second abandons them. With one
        // alone, a failed test would sit in the join until the slowest board was done.
        _line.request_stop();
        _line.request_stop();
        _thread.join();
    }
    void request_stop() { _line.request_stop(); }
    // Can be called once, since it joins the thread. The summary is written on the line's thread,
    // and the join is what makes it complete and visible here. Where the line watches for boards,
    // the tests call request_stop() first, as a watching line goes on looking.
    ProductionSummary finish()
    {
        _thread.join();
        return *_summary;
    }

private:
    LineOutput _output;
    ProductionLine _line;
    std::optional<ProductionSummary> _summary;
    // Has to stay the last member. Members are initialised in the order of declaration, and the
    // thread starts in its own initialiser and at once uses _line and _summary, which must exist
    // by then.
    std::thread _thread;
};

// Runs the line on the calling thread and returns when the line ends by itself, so the tests use
// it with setups that do not turn watch on.
ProductionSummary run_line(ProductionSetup setup, Captured& captured)
{
    LineOutput output(captured.sink());
    ProductionLine line(std::move(setup), output);
    return line.run();
}

// The pointer leads into the summary passed in, so that summary must outlive it. Where one port
// has several results the first is returned, and null where it has none.
const BoardResult* result_for(const ProductionSummary& summary, const QString& port)
{
    for (const BoardResult& board : summary.boards)
        if (board.port == port)
            return &board;
    return nullptr;
}

// Empty lines are dropped, among them the piece that split() yields after the final newline. A
// line that does not parse becomes an empty object instead of vanishing, so counts and positions
// still match the file; the torn-line test depends on this. A file that cannot be opened gives an
// empty list.
QList<QJsonObject> report_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        lines.append(error.error == QJsonParseError::NoError ? document.object() : QJsonObject());
    }
    return lines;
}

esp32c3sim::FaultPlan pulled_after(std::uint64_t flashBytes)
{
    esp32c3sim::FaultPlan faults;
    faults.dropAfterFlashBytes = flashBytes;
    return faults;
}

// A filesystem with no room for a whole record: a small tmpfs where this
// process may mount one (the report file holds one page less 100 bytes, a
// ballast file the rest), else the system's always-full device.
class FullFilesystem {
public:
    FullFilesystem()
    {
        // The user id is tested first, so mount is not even tried without root. Any result of
        // mount other than 0 leads to the /dev/full branch.
        if (geteuid() == 0 && QProcess::execute(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=16k"), QStringLiteral("tmpfs"), _dir.path()})
                == 0) {
            _mounted = true;
            _report_path = _dir.filePath(QStringLiteral("boards.jsonl"));
            {
                // The inner scope closes the report, and so flushes it, before the ballast takes
                // up the remaining room.
                QFile report(_report_path);
                // 3995 spaces and a newline make 3996 bytes, which leaves 100 free in the
                // 4096-byte page. A longer record can be begun there but not completed. The
                // newline ends the line, so the next record has no torn line to deal with.
                if (report.open(QIODevice::WriteOnly))
                    report.write(QByteArray(4096 - 101, ' ') + '\n');
            }
            QFile ballast(ballast_path());
            // Unbuffered, so each write reaches the filesystem and a full one shows in the return
            // value, which ends the loop. A buffered file could take the bytes into memory first
            // and report success. 512 divides the page size, so pages fill without a remainder.
            if (ballast.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                while (ballast.write(QByteArray(512, 'x')) > 0) { }
        } else {
            _report_path = QStringLiteral("/dev/full");
        }
    }
    ~FullFilesystem()
    {
        // This body runs before the members are destroyed, so the mount is gone by the time _dir
        // removes its directory.
        if (_mounted)
            QProcess::execute(QStringLiteral("umount"), {_dir.path()});
    }
    bool mounted() const { return _mounted; }
    QString report_path() const { return _report_path; }
    QByteArray report() const
    {
        QFile file(_report_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void make_room() const { QFile::remove(ballast_path()); }

private:
    QString ballast_path() const { return _dir.filePath(QStringLiteral("ballast")); }

    QTemporaryDir _dir;
    bool _mounted = false;
    QString _report_path;
};

// Passed as plug()'s second argument in the tests that have to act while a board is still being
// written.
constexpr bool kTiming = true;
// In milliseconds. It is an upper bound: the waits end as soon as their condition holds, so a
// passing test does not spend it.
constexpr int kWait = 60000;

// Two boards with the line's timing, being flashed on a line of their own.
struct TwoBoardsFlashing {
    Firmware firmware;
    BoardHub hub;
    // Plugging happens while the members are initialised, so hub has to be declared before first
    // and second.
    SimChip& first = hub.plug({}, kTiming);
    SimChip& second = hub.plug({}, kTiming);
    Captured captured;
    // Declared last and so destroyed first: its destructor stops and joins the thread while the
    // hub, the firmware and the captured text still exist.
    std::unique_ptr<RunningLine> line;

    // Boards are being looked for once this returns, but neither need be writing yet. Call
    // both_writing() before a step that has to fall inside the writes. A lower baud stretches that
    // time.
    TwoBoardsFlashing(qsizetype image_size, bool watch, std::uint32_t baud = 921600)
        : firmware(image_size)
    {
        ProductionSetup setup = setup_for(hub, firmware, baud);
        setup.watch = watch;
        // Made in the body and not in the initialiser list because watch has to be set before the
        // line takes the setup over.
        line = std::make_unique<RunningLine>(std::move(setup), captured);
    }

    // Looks for a "writing" line in the text captured so far, so it shows that both boards have
    // begun, not that they are still at it. After kWait it gives false, and the callers then print
    // the captured text.
    bool both_writing() const
    {
        const auto writing = [this](const SimChip& chip) { return captured.has(chip.port(), QStringLiteral("writing")); };
        return QTest::qWaitFor([&] { return writing(first) && writing(second); }, kWait);
    }
};

} // namespace

// Each slot builds what it uses as locals, so nothing carries over and a slot can be run alone.
// The checks compare several views of one run: the summary, the captured text, the flash of the
// simulated chips and, in some, the report file.
class TestProductionLine : public QObject {
    Q_OBJECT

private slots:
    void four_boards_at_once_each_byte_exact()
    {
        const Firmware firmware(192 * 1024);
        BoardHub hub;
        // Addresses are kept while more boards are plugged, so the hub must not move a SimChip
        // once it has handed out a reference to it.
        std::vector<SimChip*> chips;
        for (int i = 0; i < 4; ++i)
            chips.push_back(&hub.plug());
        hub.add_other_port(QStringLiteral("/dev/ttyS0"));
        Captured captured;
        const ProductionSummary summary = run_line(setup_for(hub, firmware), captured);

        QCOMPARE(summary.boards.size(), std::size_t(4));
        QCOMPARE(exit_status(summary), 0);
        for (SimChip* chip : chips) {
            QCOMPARE(chip->flash(kAddress, firmware.bytes.size()), firmware.bytes);
            const BoardResult* board = result_for(summary, chip->port());
            QVERIFY(board);
            QCOMPARE(board->outcome, BoardOutcome::Passed);
            // These boards start blank, so the whole image counts as written: 192 * 1024 = 196608
            // bytes.
            QCOMPARE(board->bytes_written, firmware.bytes.size());
            QVERIFY(!board->mac.isEmpty());
            QVERIFY2(captured.has(chip->port(), QStringLiteral("connected, MAC ") + board->mac), qPrintable(captured.text()));
            QVERIFY2(captured.has(chip->port(), QStringLiteral("verified at 0x00020000 (%1 bytes written)").arg(firmware.bytes.size())),
                qPrintable(captured.text()));
            QVERIFY2(captured.has(chip->port(), QStringLiteral("passed in ")), qPrintable(captured.text()));
        }
        // A port that is not a board port must not be mentioned at all, not even as passed over.
        QVERIFY2(!captured.text().contains(QStringLiteral("/dev/ttyS0")), qPrintable(captured.text()));
        const QString table = summary_table(summary.boards);
        QVERIFY2(table.startsWith(QStringLiteral("Port")) && table.contains(QStringLiteral("Written")), qPrintable(table));
        QVERIFY2(table.endsWith(QStringLiteral("4 board(s): 4 passed, 0 failed.\n")), qPrintable(table));
    }

    // One board pulled mid-flash, one holding the image already, one plain:
    // the pulled one fails alone, and the report says each as it happened.
    void pulled_board_fails_alone_and_report_records_each()
    {
        const Firmware firmware(256 * 1024);
        QTemporaryDir dir;
        // The name holds non-ASCII letters and a space, so the report's path handling is exercised
        // along with its content.
        const QString report_path = dir.filePath(QStringLiteral("报告 boards.jsonl"));
        BoardReport report(report_path);
        QVERIFY(report.is_open());
        BoardHub hub;
        // The flash starts with 0x20000 bytes of 0xFF, which puts the image exactly at the address
        // it will be written to. The line should then find it there and write nothing.
        SimChip& holding = hub.plug({}, false, QByteArray(kAddress, '\xFF') + firmware.bytes);
        SimChip& plain = hub.plug();
        // 64 KiB out of a 256 KiB image puts the pull inside the write, after the board has
        // connected and given its MAC.
        SimChip& pulled = hub.plug(pulled_after(64 * 1024));
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        // The setup takes a pointer, so the report has to outlive the run.
        setup.report = &report;
        const ProductionSummary summary = run_line(std::move(setup), captured);

        QCOMPARE(exit_status(summary), 1);
        QCOMPARE(plain.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QCOMPARE(holding.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        const BoardResult* lost = result_for(summary, pulled.port());
        QVERIFY(lost);
        QCOMPARE(lost->outcome, BoardOutcome::Failed);
        QVERIFY2(lost->error.contains(QStringLiteral("disconnected")), qPrintable(lost->error));
        QVERIFY2(captured.has(pulled.port(), QStringLiteral("failed after ")), qPrintable(captured.text()));
        QVERIFY2(captured.has(holding.port(), QStringLiteral("verified at 0x00020000: the flash held the image already")),
            qPrintable(captured.text()));
        QVERIFY2(summary_table(summary.boards).endsWith(QStringLiteral("3 board(s): 2 passed, 1 failed.\n")),
            qPrintable(summary_table(summary.boards)));

        const QList<QJsonObject> lines = report_lines(report_path);
        QCOMPARE(lines.size(), 3);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(firmware.bytes, QCryptographicHash::Md5).toHex());
        struct Expected {
            QString port;
            QString result;
            qsizetype written;
        };
        // Zero bytes has two causes here: the holding board needed no write, and the pulled
        // board's write did not complete, so its record does not count the part that got through.
        const QList<Expected> expected{{holding.port(), QStringLiteral("passed"), 0}, {plain.port(), QStringLiteral("passed"), firmware.bytes.size()},
            {pulled.port(), QStringLiteral("failed"), 0}};
        for (const Expected& want : expected) {
            // Boards end on threads of their own, so the order of the records is not fixed and
            // each is looked up. Matching the byte count as well makes a wrong count show up as a
            // record not found, reported with its port.
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const QJsonObject& object) {
                return object[QStringLiteral("port")].toString() == want.port
                    && object[QStringLiteral("bytes_written")].toInteger() == want.written;
            });
            QVERIFY2(line != lines.end(), qPrintable(want.port));
            const QJsonObject& object = *line;
            QCOMPARE(object[QStringLiteral("result")].toString(), want.result);
            QVERIFY(QDateTime::fromString(object[QStringLiteral("time")].toString(), Qt::ISODateWithMs).isValid());
            QVERIFY(!object[QStringLiteral("mac")].toString().isEmpty());
            QVERIFY(object[QStringLiteral("seconds")].toDouble() > 0);
            const QJsonObject image = object[QStringLiteral("images")].toArray().at(0).toObject();
            QCOMPARE(image[QStringLiteral("file")].toString(), firmware.path);
            QCOMPARE(image[QStringLiteral("md5")].toString(), md5);
            QCOMPARE(image[QStringLiteral("offset")].toString(), QStringLiteral("0x00020000"));
            if (want.result == QStringLiteral("passed")) {
                // toString() gives an empty string for a null or absent value too, so this asks
                // for no error text without fixing how the record expresses that.
                QCOMPARE(object[QStringLiteral("error")].toString(), QString());
                QCOMPARE(object[QStringLiteral("baud")].toInteger(), 921600);
            } else {
                // The record has to carry the same words as the summary, not a text of its own.
                QCOMPARE(object[QStringLiteral("error")].toString(), lost->error);
            }
        }
    }

    // A board in Secure Download Mode is written like the rest; its record
    // says so, with no MAC (the chip does not let it be read).
    void secure_download_board_recorded_with_its_security()
    {
        const Firmware firmware(64 * 1024);
        QTemporaryDir dir;
        const QString report_path = dir.filePath(QStringLiteral("boards.jsonl"));
        BoardReport report(report_path);
        QVERIFY(report.is_open());
        BoardHub hub;
        esp32c3sim::FaultPlan secured;
        secured.security.secureDownload = true;
        secured.security.secureBoot = true;
        SimChip& secure = hub.plug(secured);
        // A plain board runs beside the secured one, so the checks also show that the null MAC and
        // the security list belong to one record and do not spill into the other.
        SimChip& plain = hub.plug();
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.report = &report;
        const ProductionSummary summary = run_line(std::move(setup), captured);

        QCOMPARE(exit_status(summary), 0);
        QCOMPARE(secure.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY2(captured.has(secure.port(), QStringLiteral("connected, MAC unknown")), qPrintable(captured.text()));
        const QList<QJsonObject> lines = report_lines(report_path);
        QCOMPARE(lines.size(), 2);
        for (const QJsonObject& object : lines) {
            const bool isSecure = object[QStringLiteral("port")].toString() == secure.port();
            QVERIFY(isSecure || object[QStringLiteral("port")].toString() == plain.port());
            QCOMPARE(object[QStringLiteral("result")].toString(), QStringLiteral("passed"));
            // isNull() is false for an absent key, so the secured board's record has to hold an
            // explicit null and not just leave the MAC out.
            QCOMPARE(object[QStringLiteral("mac")].isNull(), isSecure);
            // Lists compare in order, so Secure Download Mode has to come before Secure Boot in
            // the record.
            const QStringList expected = isSecure ? QStringList{QStringLiteral("Secure Download Mode"), QStringLiteral("Secure Boot")} : QStringList{};
            QCOMPARE(object[QStringLiteral("security")].toVariant().toStringList(), expected);
        }
    }

    // A board pulled off a fixture whose bridge stays: not a byte more comes
    // back. Its record says lost, with the chip's silence, not the cable.
    void board_pulled_off_a_fixture_is_lost_not_a_bad_line()
    {
        const Firmware firmware(256 * 1024);
        QTemporaryDir dir;
        const QString report_path = dir.filePath(QStringLiteral("boards.jsonl"));
        BoardReport report(report_path);
        BoardHub hub;
        esp32c3sim::FaultPlan faults = pulled_after(64 * 1024);
        // This is what sets the case apart from the pulled board above. There the port itself goes
        // and the outcome is Failed with "disconnected"; here the port stays open, the chip is
        // merely silent, and the outcome is Lost.
        faults.bridgeStays = true;
        SimChip& pulled = hub.plug(faults);
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.report = &report;
        // Verbose brings the engine's own lines into the captured text. Without them the check
        // below for words about the cable or a step-down could pass just because those lines were
        // not shown.
        setup.job.verbosity = engine::Verbosity::Verbose;
        const ProductionSummary summary = run_line(std::move(setup), captured);

        QCOMPARE(exit_status(summary), 1);
        const BoardResult* lost = result_for(summary, pulled.port());
        QVERIFY(lost);
        QCOMPARE(lost->outcome, BoardOutcome::Lost);
        // The image ends at 0x20000 + 0x40000 = 0x60000, so an address printed with eight digits
        // starts with 0x000 wherever in the image the silence fell.
        QVERIFY2(lost->error.startsWith(QStringLiteral("The chip stopped answering at 0x000")), qPrintable(lost->error));
        QVERIFY2(lost->error.contains(QStringLiteral("it may have been reset, lost power or been unplugged")), qPrintable(lost->error));
        // No step-down, no word of the cable.
        for (const QString& blame : {QStringLiteral("garbled"), QStringLiteral("stepping down"), QStringLiteral("Check the cable")})
            QVERIFY2(!captured.text().contains(blame, Qt::CaseInsensitive), qPrintable(captured.text()));
        QVERIFY2(captured.has(pulled.port(), QStringLiteral("lost after ")), qPrintable(captured.text()));
        const QList<QJsonObject> lines = report_lines(report_path);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first()[QStringLiteral("result")].toString(), QStringLiteral("lost"));
        // A lost board is counted among the failed ones and then named again in brackets, so the
        // two numbers are not to be added.
        QVERIFY2(summary_table(summary.boards).endsWith(QStringLiteral("1 board(s): 0 passed, 1 failed (1 lost).\n")),
            qPrintable(summary_table(summary.boards)));
    }

    // A record that does not fit is said so, leaves no half line behind, and
    // the line goes on; once there is room the next record goes in whole.
    void full_disk_costs_the_record_not_the_line()
    {
        const Firmware firmware(32 * 1024);
        FullFilesystem disk;
        if (!disk.mounted())
            qInfo("No tmpfs could be mounted: the report goes to /dev/full.");
        const QByteArray before = disk.report();
        BoardReport report(disk.report_path());
        QVERIFY2(report.is_open(), qPrintable(report.error()));
        BoardHub hub;
        const SimChip& chip = hub.plug();
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.report = &report;
        const ProductionSummary summary = run_line(std::move(setup), captured);

        // The exit status speaks for the boards alone: a record that could not be written is
        // reported in the output and leaves the status at 0.
        QCOMPARE(exit_status(summary), 0);
        QCOMPARE(chip.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        QVERIFY2(captured.has(chip.port(), QStringLiteral("could not add to the report: ")), qPrintable(captured.text()));
        // /dev/full stores nothing, so the checks that read the file back and free some room need
        // the tmpfs.
        if (!disk.mounted())
            return;
        QVERIFY2(captured.text().contains(QStringLiteral("is the disk full?")), qPrintable(captured.text()));
        // The file has to be byte for byte what it was: whatever part of the record went into the
        // 100 free bytes has been taken out again.
        QCOMPARE(disk.report(), before);
        disk.make_room();
        // An append that returns no value has succeeded. It goes through the same BoardReport that
        // failed before, so one failure must not stop later records.
        QVERIFY(!report.append(summary.boards.front(), {}).has_value());
        const QList<QByteArray> lines = disk.report().split('\n');
        // The three pieces are the line of spaces, the new record at index 1, and the empty piece
        // after the final newline.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines[1])[QStringLiteral("port")].toString(), chip.port());
    }

    // A last line torn by an earlier run (a crash mid-write, a full disk) is
    // ended before the next record, which stays whole on its own line.
    void torn_last_line_is_ended_before_the_next_record()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("boards.jsonl"));
        QFile torn(path);
        QVERIFY(torn.open(QIODevice::WriteOnly));
        // The second line stops in the middle of a key and has no newline, as a write cut short
        // would leave it.
        torn.write("{\"port\":\"COM3\",\"result\":\"passed\"}\n{\"port\":\"COM4\",\"res");
        // Closed before the report opens the path, so that both lines are in the file by then and
        // not in this object's buffer.
        torn.close();
        BoardReport report(path);
        BoardResult result;
        result.port = QStringLiteral("COM5");
        result.outcome = BoardOutcome::Passed;
        // From many threads at once: every record whole, on a line of its own.
        std::vector<std::thread> boards;
        std::atomic<int> refused{0};
        // Eight threads share one BoardReport and one result, so append() has to keep the records
        // apart by itself, and just one of the calls may end the torn line.
        for (int i = 0; i < 8; ++i)
            boards.emplace_back([&] { refused += report.append(result, {}).has_value() ? 1 : 0; });
        for (std::thread& board : boards)
            board.join();
        QCOMPARE(refused.load(), 0);
        QVERIFY(report.error().isEmpty());

        const QList<QJsonObject> lines = report_lines(path);
        // One whole line, one torn and eight new ones. Had the torn line not been ended, the first
        // new record would be glued to it and nine would be left.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[0][QStringLiteral("port")].toString(), QStringLiteral("COM3"));
        QVERIFY(lines[1].isEmpty()); // the torn one, left as it was
        for (qsizetype i = 2; i < lines.size(); ++i)
            QCOMPARE(lines[i][QStringLiteral("port")].toString(), QStringLiteral("COM5"));
    }

    // A fixture whose bridge stays plugged in: the board that passed is left
    // alone while it stays; the next one placed is heard by its power-on
    // banner and flashed, on the same port.
    void board_placed_on_a_fixed_port_is_heard_and_flashed()
    {
        const Firmware firmware(64 * 1024);
        BoardHub hub;
        SimChip& fixture = hub.plug();
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.watch = true;
        setup.banner_settle = std::chrono::milliseconds(200);
        RunningLine line(std::move(setup), captured);
        // The port is part of both texts because they are counted, and the counts have to belong
        // to this port alone.
        const QString found = fixture.port() + QStringLiteral(": board found");
        const QString passed = fixture.port() + QStringLiteral(": passed in");
        QTRY_VERIFY_WITH_TIMEOUT(captured.text().count(passed) == 1, kWait);
        // Many polls later: not reset, not written again.
        QTest::qWait(1000);
        // One second at a 50 ms poll is about twenty looks at a port that stays listed. A second
        // "board found" would mean that the passed board had been taken again.
        QCOMPARE(captured.text().count(found), 1);

        // The port name stays the same while the chip behind it gets another MAC, which is what
        // tells the two results apart at the end.
        fixture.place_new_board(hub.next_mac());
        // The text keeps the first board's line, so the second pass shows as a count of two.
        QTRY_VERIFY_WITH_TIMEOUT(captured.text().count(passed) == 2, kWait);
        line.request_stop();
        const ProductionSummary summary = line.finish();

        QVERIFY2(captured.has(fixture.port(), QStringLiteral("a board powered up")), qPrintable(captured.text()));
        QCOMPARE(summary.boards.size(), std::size_t(2));
        QCOMPARE(exit_status(summary), 0);
        QVERIFY(summary.boards[0].mac != summary.boards[1].mac);
        // The board placed came with a blank flash.
        QCOMPARE(fixture.flash(kAddress, firmware.bytes.size()), firmware.bytes);
    }

    // A board that shows up under a second name while the first is still
    // held, and a port that blips during its run: one chip, one run.
    void one_chip_is_flashed_once_whatever_its_ports_do()
    {
        const Firmware firmware(128 * 1024);
        BoardHub hub;
        SimChip& first = hub.plug({}, kTiming);
        // The fourth argument ties this port to the first board's chip, so two port names lead to
        // one chip.
        SimChip& second_name = hub.plug({}, kTiming, {}, &first);
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.watch = true;
        RunningLine line(std::move(setup), captured);
        QTRY_VERIFY_WITH_TIMEOUT(captured.text().contains(QStringLiteral(": writing")), kWait);
        // Either port may be the one that gets the chip, so the test reads from the output which
        // it was instead of assuming the first.
        const SimChip& writing = captured.has(first.port(), QStringLiteral("writing")) ? first : second_name;
        // Unlisted for 200 ms, about four polls, while the write goes on. The line sees the port
        // leave and come back, and must not treat it as a new board.
        hub.set_listed(writing, false);
        QTest::qWait(200);
        hub.set_listed(writing, true);
        QTRY_VERIFY_WITH_TIMEOUT(captured.has(writing.port(), QStringLiteral("passed in")), kWait);
        // Leaves some ten polls after the pass in which a wrong second start, on either name,
        // would show up in the text and the summary.
        QTest::qWait(500);
        line.request_stop();
        const ProductionSummary summary = line.finish();

        const QString text = captured.text();
        QCOMPARE(summary.boards.size(), std::size_t(1));
        QCOMPARE(exit_status(summary), 0);
        QCOMPARE(text.count(writing.port() + QStringLiteral(": board found")), 1);
        // The choice is made by address, since both names share a chip and so a MAC. The port
        // turned away still gets a line that gives the MAC and says why nothing was started there.
        const SimChip& turned_away = &writing == &first ? second_name : first;
        QVERIFY2(captured.has(turned_away.port(), QStringLiteral("MAC ")) && text.contains(QStringLiteral("not started again here")),
            qPrintable(text));
    }

    // A device on a board's bridge that is no board (a bench supply, a label
    // printer): one line, no failure, no retry; --skip leaves a port unopened.
    void port_where_no_chip_answers_is_not_a_board()
    {
        const Firmware firmware(32 * 1024);
        BoardHub hub;
        const SimChip& board = hub.plug();
        esp32c3sim::FaultPlan mute;
        // A silent chip has a listed port that can be opened, but no answer comes from it.
        mute.silent = true;
        const SimChip& supply = hub.plug(mute);
        // An ordinary simulated board, so if --skip were ignored it would be flashed and counted
        // like the other one.
        const SimChip& printer = hub.plug();
        Captured captured;
        ProductionSetup setup = setup_for(hub, firmware);
        setup.selection.skip = {printer.port()};
        const ProductionSummary summary = run_line(std::move(setup), captured);

        QCOMPARE(exit_status(summary), 0);
        // The silent port has no entry in the summary at all, neither passed nor failed, which is
        // why the exit status stays 0.
        QCOMPARE(summary.boards.size(), std::size_t(1));
        QCOMPARE(summary.boards.front().port, board.port());
        const QString text = captured.text();
        // Exactly one such line: a second would mean that the port had been tried again.
        QCOMPARE(text.count(supply.port() + QStringLiteral(": not a board (no ESP32-C3 answered)")), 1);
        QVERIFY2(!text.contains(supply.port() + QStringLiteral(": failed")), qPrintable(text));
        QVERIFY2(!text.contains(printer.port()), qPrintable(text));
        // The first sixteen bytes at the image's address still read as erased flash.
        QCOMPARE(printer.flash(kAddress, 16), QByteArray(16, '\xFF'));
    }

    void board_plugged_in_while_others_flash()
    {
        // Watch is on, as the line has to go on looking for boards after it has started the first
        // two.
        TwoBoardsFlashing boards(256 * 1024, true);
        QVERIFY2(boards.both_writing(), qPrintable(boards.captured.text()));
        // This runs on the test's thread while the line's thread lists the ports, so the hub has
        // to cope with both at once.
        SimChip& late = boards.hub.plug({}, kTiming);
        QTRY_VERIFY_WITH_TIMEOUT(boards.captured.has(late.port(), QStringLiteral("passed in")), kWait);
        // Just the late board is known to have passed here. The stop lets the other two finish if
        // they are still writing, and finish() waits for them.
        boards.line->request_stop();
        const ProductionSummary summary = boards.line->finish();

        QCOMPARE(summary.boards.size(), std::size_t(3));
        QCOMPARE(exit_status(summary), 0);
        for (SimChip* chip : {&boards.first, &boards.second, &late})
            QCOMPARE(chip->flash(kAddress, boards.firmware.bytes.size()), boards.firmware.bytes);
        // The late board started while the first two were still writing.
        const QString text = boards.captured.text();
        // Positions in the one captured text stand for the order of events. Were the first board's
        // pass absent, indexOf() would give -1 and the comparison would fail as well.
        const qsizetype late_found = text.indexOf(late.port() + QStringLiteral(": board found"));
        QVERIFY2(late_found >= 0 && late_found < text.indexOf(boards.first.port() + QStringLiteral(": passed in")), qPrintable(text));
    }

    // The first stop takes no new board and lets the running ones finish.
    void stop_lets_running_boards_finish()
    {
        // Watch is on so that the late board would be picked up but for the stop.
        TwoBoardsFlashing boards(256 * 1024, true);
        QVERIFY2(boards.both_writing(), qPrintable(boards.captured.text()));
        boards.line->request_stop();
        // Plugged after the stop was asked for, so its port must not turn up anywhere in the text.
        const SimChip& late = boards.hub.plug({}, kTiming);
        const ProductionSummary summary = boards.line->finish();

        const QString text = boards.captured.text();
        // The 2 holds because both boards are known to have begun writing and the stop follows at
        // once.
        QVERIFY2(text.contains(QStringLiteral("Stopping: no new boards; letting 2 running finish")), qPrintable(text));
        QCOMPARE(summary.boards.size(), std::size_t(2));
        QCOMPARE(exit_status(summary), 0);
        for (const SimChip* chip : {&boards.first, &boards.second})
            QCOMPARE(chip->flash(kAddress, boards.firmware.bytes.size()), boards.firmware.bytes);
        QVERIFY2(!text.contains(late.port()), qPrintable(text));
    }

    // The second stop abandons the running boards, naming each, and ends soon.
    void second_stop_abandons_running_boards()
    {
        // At ten bits a byte, 115200 baud carries 11520 bytes a second, so 512 KiB sent
        // uncompressed takes about 45 s. That leaves both boards well short of the end when the
        // stops come.
        TwoBoardsFlashing boards(512 * 1024, false, 115200);
        QVERIFY2(boards.both_writing(), qPrintable(boards.captured.text()));
        boards.line->request_stop();
        // Follows the first request directly: the boards are told to finish and then cut off, with
        // no wait between the two.
        boards.line->request_stop();
        const ProductionSummary summary = boards.line->finish();

        QCOMPARE(summary.boards.size(), std::size_t(2));
        QCOMPARE(exit_status(summary), 1);
        const QString text = boards.captured.text();
        // Cuts out the rest of the line after the heading. Without the heading this is empty, and
        // the port checks below fail and print the text.
        const QString abandoning = text.section(QStringLiteral("Abandoning the boards still being flashed: "), 1).section(u'\n', 0, 0);
        for (const SimChip* chip : {&boards.first, &boards.second}) {
            QCOMPARE(result_for(summary, chip->port())->outcome, BoardOutcome::Abandoned);
            QVERIFY2(boards.captured.has(chip->port(), QStringLiteral("abandoned after ")), qPrintable(text));
            QVERIFY2(abandoning.contains(chip->port()), qPrintable(text));
        }
        // Abandoned boards count as failed and are named again in brackets, which also explains
        // the exit status of 1.
        QVERIFY2(summary_table(summary.boards).endsWith(QStringLiteral("2 board(s): 0 passed, 2 failed (2 abandoned).\n")),
            qPrintable(summary_table(summary.boards)));
    }

    void busy_port_fails_with_the_engines_hint_and_others_go_on()
    {
        const Firmware firmware(64 * 1024);
        BoardHub hub;
        SimChip& free_board = hub.plug();
        SimChip& busy_board = hub.plug();
        // QSerialPort opens a port exclusively, so the line's own attempt to open it fails as long
        // as this object lives, which is until the end of the test.
        QSerialPort holder(busy_board.port());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        Captured captured;
        const ProductionSummary summary = run_line(setup_for(hub, firmware), captured);

        QCOMPARE(exit_status(summary), 1);
        // The board on the free port is written in full although the other one could not even be
        // opened.
        QCOMPARE(free_board.flash(kAddress, firmware.bytes.size()), firmware.bytes);
        const BoardResult* busy = result_for(summary, busy_board.port());
        QVERIFY(busy);
        QCOMPARE(busy->outcome, BoardOutcome::Failed);
        const QString opening = QStringLiteral("Could not open %1, the port is busy or doesn't exist.").arg(busy_board.port());
        QVERIFY2(busy->error.startsWith(opening), qPrintable(busy->error));
        // The hint under the port, on a line of its own.
        const QString hint = busy->error.split(u'\n', Qt::SkipEmptyParts).value(1);
        // An error of a single line gives an empty hint, and without this check the one below
        // would look for nothing but two spaces.
        QVERIFY(!hint.isEmpty());
        // The hint is printed under the same port as the failure, indented by two spaces.
        QVERIFY2(captured.has(busy_board.port(), QStringLiteral("failed after ")) && captured.has(busy_board.port(), QStringLiteral("  ") + hint),
            qPrintable(captured.text()));
    }

    // With -v the engine's own lines come too, each under its board's port.
    void verbose_adds_the_engines_lines_under_the_port()
    {
        const Firmware firmware(64 * 1024);
        BoardHub hub;
        const SimChip& chip = hub.plug();
        ProductionSetup setup = setup_for(hub, firmware);
        setup.job.verbosity = engine::Verbosity::Verbose;
        Captured captured;
        QCOMPARE(exit_status(run_line(std::move(setup), captured)), 0);

        const QString prefix = chip.port() + QStringLiteral(": ");
        const QStringList lines = captured.text().split(u'\n', Qt::SkipEmptyParts);
        // Each line needs its port in front, since lines of several boards mix in one output. A
        // carriage return would overwrite that prefix on a terminal.
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(prefix) && !line.contains(u'\r'), qPrintable(line));
        // The last progress line names the end of the image: 0x20000 plus 64 KiB is 0x30000. The
        // lines are compared whole, so extra words around the engine's text would fail too.
        for (const QString& engine_line : {QStringLiteral("Serial port ") + chip.port(), QStringLiteral("Hash of data verified."),
                 QStringLiteral("Writing at 0x00030000... (100 %)")})
            QVERIFY2(lines.contains(prefix + engine_line), qPrintable(captured.text()));
    }

    void no_board_without_watch_says_so()
    {
        const Firmware firmware(1024);
        BoardHub hub;
        // The list of ports is not empty, so what gets reported is the lack of a board and not the
        // lack of ports.
        hub.add_other_port(QStringLiteral("/dev/ttyS0"));
        Captured captured;
        const ProductionSummary summary = run_line(setup_for(hub, firmware), captured);
        QVERIFY(summary.no_board);
        // Having found no board has a status of its own, apart from 0 when the boards passed and 1
        // when one failed.
        QCOMPARE(exit_status(summary), 2);
        QVERIFY2(captured.text().startsWith(QStringLiteral("No ESP32-C3 board found")), qPrintable(captured.text()));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestProductionLine)
#include "tst_production_line.moc"
