/*
 * Checks how the engine identifies the chip, reports its security state and turns off the
 * watchdogs over USB. Small helpers build the reply frames a chip would send, and a RecordingLink
 * plays them back either from a queue, in the order of the requests, or through a responder that
 * looks at each request. The tests call checkChip or disableUsbWatchdogs through a Loader, then
 * compare the console text and the register accesses taken from the link. The accesses matter as
 * much as the text, because a read too many fails the test.
 */
#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "loader/chip.h"
#include "loader/loader.h"
#include "recording_link.h"

#include <QMap>
#include <QTest>

using namespace engine;
using namespace enginetest;
using protocol::Op;

namespace {

// Builds a GET_SECURITY_INFO reply with 20 bytes of data: the flags word, the crypt count byte,
// seven zero bytes, then the chip id and one more word. The tests vary the first two and the chip
// id.
QByteArray securityInfo(std::uint32_t chipId, std::uint32_t flags = 0, std::uint8_t cryptCount = 0)
{
    return replyFrame(Op::GetSecurityInfo,
        protocol::words({flags}) + QByteArray(1, static_cast<char>(cryptCount)) + QByteArray(7, '\0') + protocol::words({chipId, 3}));
}

QByteArray syncReply()
{
    return replyFrame(Op::Sync, {}, 0x20120707);
}

// A register's content travels in the value field of the reply header, so the data part stays
// empty.
QByteArray registerValue(std::uint32_t value)
{
    return replyFrame(Op::ReadReg, {}, value);
}

// The addresses of every READ_REG the host sent.
QList<quint32> registersRead(const RecordingLink& link)
{
    QList<quint32> addresses;
    // One decoder serves all writes, so anything it holds between two feeds is not lost.
    slip::Decoder decoder;
    for (const QByteArray& bytes : link.written) {
        std::vector<QByteArray> frames;
        decoder.feed(bytes, frames);
        // In a decoded frame byte 1 is the command and the header takes 8 bytes, so the address is
        // the first word after it.
        for (const QByteArray& frame : frames)
            if (frame.at(1) == static_cast<char>(Op::ReadReg))
                addresses << protocol::readWord(frame, 8);
    }
    return addresses;
}

// The order counts: it is the order in which checkChip must read the words, and efuseAnswers()
// lists its replies to match.
const QList<quint32> kEfuseWords{0x60008844, 0x60008848, 0x60008850, 0x60008854, 0x60008858};

// Replies for kEfuseWords, one for one. The first two hold the MAC: 0x3485 gives 34:85 and
// 0x180C3A5E gives 18:0c:3a:5e. The 4 shifted to bit 18 of the third shows up as the 4 in "v0.4".
// If checkChip read in another order, these values would land in the wrong fields.
QList<QByteArray> efuseAnswers()
{
    return {registerValue(0x180C3A5E), registerValue(0x3485), registerValue(4u << 18), registerValue(0), registerValue(0)};
}

} // namespace

class TestEngineChip : public QObject {
    Q_OBJECT

private slots:
    void identifiesChip_data();
    void identifiesChip();
    void securityStateIsRead_data();
    void securityStateIsRead();
    void usbWatchdogsAreDisabled();
};

// Chip id first; the magic register only where GET_SECURITY_INFO gets no
// answer; nothing but the named registers is ever read.
void TestEngineChip::identifiesChip_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QString>("chipArgument");
    // An empty error means that the chip must be accepted.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<quint32>>("reads");
    const QList<quint32> magicThenEfuses = QList<quint32>{0x40001000} + kEfuseWords;
    QTest::newRow("chip id 5") << QList<QByteArray>{securityInfo(5)} + efuseAnswers() << QStringLiteral("esp32c3")
                               << QString() << kEfuseWords;
    // A lost GET_SECURITY_INFO reply shows when the chip answers the SYNC probe.
    QTest::newRow("magic fallback, ECO3") << QList<QByteArray>{QByteArray(), syncReply(), registerValue(0x1B31506F)} + efuseAnswers()
                                          << QStringLiteral("esp32c3") << QString() << magicThenEfuses;
    // A refusal is still an answer, told by the last argument 1, so no SYNC probe follows it and
    // the queue holds none; the magic register is read next.
    QTest::newRow("refused security info, ECO7")
        << QList<QByteArray>{replyFrame(Op::GetSecurityInfo, {}, 0, 1), registerValue(0x4361606F)} + efuseAnswers()
        << QStringLiteral("auto") << QString() << magicThenEfuses;
    // The chip id alone settles it, so the run must end before any register is read.
    QTest::newRow("S3 by chip id") << QList<QByteArray>{securityInfo(9)} << QStringLiteral("esp32c3")
                                   << QStringLiteral("This chip is ESP32-S3, not ESP32-C3. Wrong --chip argument?")
                                   << QList<quint32>{};
    QTest::newRow("S3 by magic") << QList<QByteArray>{QByteArray(), syncReply(), registerValue(0x9)} << QStringLiteral("esp32c3")
                                 << QStringLiteral("This chip is ESP32-S3, not ESP32-C3. Wrong --chip argument?")
                                 << QList<quint32>{0x40001000};
    // With "auto" there is no argument to blame, so the message differs from the one above.
    QTest::newRow("S3 with auto") << QList<QByteArray>{securityInfo(9)} << QStringLiteral("auto")
                                  << QStringLiteral("This chip is ESP32-S3; only the ESP32-C3 is supported.") << QList<quint32>{};
}

void TestEngineChip::identifiesChip()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QString, chipArgument);
    QFETCH(QString, error);
    QFETCH(QList<quint32>, reads);
    RecordingLink link;
    link.answers.assign(answers.begin(), answers.end());
    CapturedConsole sinks;
    const Console console = sinks.console();
    Loader loader(link, console);
    try {
        checkChip(loader, chipArgument, console);
        // Reached only when checkChip returned; a row that names an error must have thrown
        // instead.
        QVERIFY2(error.isEmpty(), "another chip must be a fatal error");
        QVERIFY(sinks.out.contains(QStringLiteral("Chip is ESP32-C3 (QFN32) (revision v0.4)\nFeatures: WiFi, BLE\n"
                                                  "Crystal is 40MHz\nMAC: 34:85:18:0c:3a:5e\n")));
        // Compares two truths: the detecting line must open the output with "auto" and must not
        // with a chip given by name.
        QCOMPARE(sinks.out.startsWith(QStringLiteral("Detecting chip type... ESP32-C3\n")), chipArgument == QStringLiteral("auto"));
    } catch (const FatalError& fatal) {
        // An unexpected fatal error in a good row fails here too, as its message is compared with
        // an empty string.
        QCOMPARE(fatal.message(), error);
    }
    // Runs after both outcomes, so a refused chip's reads are checked as well.
    QCOMPARE(registersRead(link), reads);
}

// GET_SECURITY_INFO's flags and crypt count name what is on, in one line
// after the chip line. Secure Download Mode reads no register at all;
// encryption on adds the read of BLOCK0's manual-encryption bit.
void TestEngineChip::securityStateIsRead_data()
{
    QTest::addColumn<std::uint32_t>("flags");
    QTest::addColumn<int>("cryptCount");
    QTest::addColumn<quint32>("block0Word1");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QList<quint32>>("reads");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<int>("manualEncrypt"); // -1 unknown, 0 allowed, 1 burnt off
    const QString chipLine = QStringLiteral("Chip is ESP32-C3 (QFN32) (revision v0.4)\n");
    const QString rest = QStringLiteral("Features: WiFi, BLE\nCrystal is 40MHz\nMAC: 34:85:18:0c:3a:5e\n");
    const QString mac = QStringLiteral("34:85:18:0c:3a:5e");
    // The BLOCK0 word is read last, after the five others.
    const QList<quint32> withBlock0 = kEfuseWords + QList<quint32>{0x60008830};
    const QString sdm = QStringLiteral("Chip is ESP32-C3 in Secure Download Mode\nSecurity: Secure Download Mode%1\n"
                                       "MAC: cannot be read in Secure Download Mode\n");
    QTest::newRow("nothing on") << 0u << 0 << 0u << chipLine + rest << kEfuseWords << mac << -1;
    QTest::newRow("Secure Download Mode") << 4u << 0 << 0u << sdm.arg(QString()) << QList<quint32>{} << QString() << -1;
    // Flags 5 is 4 for Secure Download Mode plus 1 for Secure Boot. The features appear in a fixed
    // order that does not follow the bits.
    QTest::newRow("all three") << 5u << 1 << 0u << sdm.arg(QStringLiteral(", flash encryption (development), Secure Boot"))
                               << QList<quint32>{} << QString() << -1;
    QTest::newRow("encryption, development") << 0u << 1 << 0u
                                             << chipLine + QStringLiteral("Security: flash encryption (development)\n") + rest
                                             << withBlock0 << mac << 0;
    // Bit 20 of the BLOCK0 word is the manual-encryption bit; set, it turns the expected state
    // from 0 to 1.
    QTest::newRow("encryption, manual encryption off") << 0u << 1 << (1u << 20)
                                                       << chipLine + QStringLiteral("Security: flash encryption (development)\n") + rest
                                                       << withBlock0 << mac << 1;
    // Encryption is on when the count has an odd number of bits set: 1 has one, 3 has two and 7
    // has three. With 3 it is therefore off, no security line appears and BLOCK0 is not read.
    QTest::newRow("count 3: encryption off again") << 0u << 3 << 0u << chipLine + rest << kEfuseWords << mac << -1;
    QTest::newRow("count 7: release") << 0u << 7 << 0u << chipLine + QStringLiteral("Security: flash encryption (release)\n") + rest
                                      << withBlock0 << mac << 0;
    // Bit 7 is set as well but must add nothing to the line, which names Secure Boot alone.
    QTest::newRow("Secure Boot, JTAG off") << (1u | (1u << 7)) << 0 << 0u << chipLine + QStringLiteral("Security: Secure Boot\n") + rest
                                           << kEfuseWords << mac << -1;
}

void TestEngineChip::securityStateIsRead()
{
    QFETCH(std::uint32_t, flags);
    QFETCH(int, cryptCount);
    QFETCH(quint32, block0Word1);
    QFETCH(QString, lines);
    QFETCH(QList<quint32>, reads);
    QFETCH(QString, mac);
    QFETCH(int, manualEncrypt);
    RecordingLink link;
    // Answers by what is asked and not from a queue, so a changed read order shows in the
    // comparison of reads and not as mixed-up values. Anything but GET_SECURITY_INFO is taken as a
    // register read.
    link.responder = [&](const QByteArray& packet) {
        const auto op = static_cast<Op>(packet.at(1));
        if (op == Op::GetSecurityInfo)
            return securityInfo(5, flags, static_cast<std::uint8_t>(cryptCount));
        const std::uint32_t address = protocol::readWord(packet.mid(8), 0);
        // Addresses not listed read as 0, apart from the BLOCK0 word, which comes from the row.
        static const QMap<quint32, quint32> efuses{{0x60008844, 0x180C3A5E}, {0x60008848, 0x3485}, {0x60008850, 4u << 18}};
        return registerValue(address == 0x60008830 ? block0Word1 : efuses.value(address, 0));
    };
    CapturedConsole sinks;
    // A marker no MAC can equal: in Secure Download Mode the callback must deliver an empty
    // string, and this tells that apart from a callback that never ran.
    QString macSeen = QStringLiteral("(none)");
    QStringList securitySeen;
    const Console console({[&](const QString& t) { sinks.out += t; }, [&](const QString& t) { sinks.err += t; }}, Verbosity::Normal,
        {[&](const QString& m, const QStringList& s) {
             macSeen = m;
             securitySeen = s;
         },
            {}});
    Loader loader(link, console);
    const SecurityInfo security = checkChip(loader, QStringLiteral("esp32c3"), console);
    QCOMPARE(sinks.out, lines);
    QCOMPARE(registersRead(link), reads);
    QCOMPARE(macSeen, mac);
    QCOMPARE(securitySeen, security.featuresOn());
    // The value stays unset as long as BLOCK0 was not read, the -1 rows, so it may be dereferenced
    // only behind the check below.
    QCOMPARE(security.manualEncryptDisabled.has_value(), manualEncrypt >= 0);
    if (manualEncrypt >= 0)
        QCOMPARE(*security.manualEncryptDisabled, manualEncrypt == 1);
}

// Over USB-Serial/JTAG: RTC watchdog off, super watchdog set to feed itself,
// each behind its write-protect key.
void TestEngineChip::usbWatchdogsAreDisabled()
{
    RecordingLink link(QStringLiteral("COM5"), true, true);
    QStringList requests;
    // Reads and writes go into one list in hexadecimal, so their order relative to each other is
    // checked too.
    link.responder = [&](const QByteArray& packet) {
        const auto op = static_cast<Op>(packet.at(1));
        const QByteArray body = packet.mid(8);
        if (op == Op::WriteReg)
            requests << QStringLiteral("W %1=%2").arg(protocol::readWord(body, 0), 0, 16).arg(protocol::readWord(body, 4), 0, 16);
        else if (op == Op::ReadReg)
            requests << QStringLiteral("R %1").arg(protocol::readWord(body, 0), 0, 16);
        // Each read gives 0x1234, a pattern that must survive in the value written back.
        return replyFrame(op, {}, op == Op::ReadReg ? 0x1234 : 0);
    };
    CapturedConsole sinks;
    const Console console = sinks.console();
    Loader loader(link, console);
    disableUsbWatchdogs(loader);
    // Each change sits between writing the key and writing 0 to the same protect register. The
    // second one keeps what it read and adds the top bit: 0x1234 becomes 0x80001234. A plain write
    // without the read would lose the other bits.
    QCOMPARE(requests, (QStringList{QStringLiteral("W 600080a8=50d83aa1"), QStringLiteral("W 60008090=0"),
                           QStringLiteral("W 600080a8=0"), QStringLiteral("W 600080b0=8f1d312a"), QStringLiteral("R 600080ac"),
                           QStringLiteral("W 600080ac=80001234"), QStringLiteral("W 600080b0=0")}));
}

QTEST_GUILESS_MAIN(TestEngineChip)
#include "tst_engine_chip.moc"
