// --only and --skip: which ports the production line takes.
#include "port_selection.h"

#include <QTest>

namespace {

const SerialPortEntry kCp2102{QStringLiteral("/dev/ttyUSB0"), quint16(0x10C4), quint16(0xEA60)};
const SerialPortEntry kCh340{QStringLiteral("/dev/ttyUSB1"), quint16(0x1A86), quint16(0x7523)};
const SerialPortEntry kChipUsb{QStringLiteral("/dev/ttyACM0"), quint16(0x303A), quint16(0x1001)};
// With no vendor id this port is not found as a board port; it is taken when --only or a named
// port asks for it.
const SerialPortEntry kLegacy{QStringLiteral("/dev/ttyS0"), std::nullopt};

} // namespace

class TestPortSelection : public QObject {
    Q_OBJECT

private slots:
    void narrowsTheBoardPorts_data()
    {
        // The three columns are the two pattern lists and the port names expected back, in order.
        QTest::addColumn<QStringList>("only");
        QTest::addColumn<QStringList>("skip");
        QTest::addColumn<QStringList>("taken");
        // The ports go in as legacy, CP2102, CH340 and chip USB, so ttyACM0 coming out first shows
        // a reordering and not the order of the list.
        QTest::newRow("every board port, the chip's own first") << QStringList{} << QStringList{}
                                                                << QStringList{kChipUsb.name, kCp2102.name, kCh340.name};
        // The lower-case pattern has to match the ids 0x10C4 and 0xEA60.
        QTest::newRow("skip a VID:PID, any case") << QStringList{} << QStringList{QStringLiteral("10c4:ea60")}
                                                  << QStringList{kChipUsb.name, kCh340.name};
        QTest::newRow("skip a port, repeated") << QStringList{} << QStringList{kCh340.name, kChipUsb.name} << QStringList{kCp2102.name};
        QTest::newRow("only a VID:PID") << QStringList{QStringLiteral("1A86:7523")} << QStringList{} << QStringList{kCh340.name};
        QTest::newRow("only names a port of no board vendor") << QStringList{kLegacy.name} << QStringList{} << QStringList{kLegacy.name};
        // Both ports pass --only, then the VID:PID in --skip takes the CP2102 away again and
        // leaves the CH340.
        QTest::newRow("skip wins over only") << QStringList{kCp2102.name, kCh340.name} << QStringList{QStringLiteral("10C4:EA60")}
                                             << QStringList{kCh340.name};
        // The legacy port has no vendor id. Were a missing id read as zero, this pattern would
        // take it.
        QTest::newRow("a VID:PID with no product id to match") << QStringList{QStringLiteral("0000:0000")} << QStringList{}
                                                               << QStringList{};
    }

    void narrowsTheBoardPorts()
    {
        QFETCH(QStringList, only);
        QFETCH(QStringList, skip);
        QFETCH(QStringList, taken);
        PortSelection selection;
        selection.only = only;
        selection.skip = skip;
        QCOMPARE(selection.ports_taken({kLegacy, kCp2102, kCh340, kChipUsb}), taken);
    }

    // Ports named one by one: taken whatever their vendor and whatever
    // --only and --skip say, each once.
    void takesTheNamedPorts_data()
    {
        QTest::addColumn<bool>("discover");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<bool>("take_unlisted");
        QTest::addColumn<QStringList>("taken");
        const QString absent = QStringLiteral("/dev/serial/by-id/usb-fixture-3");
        // The names are given legacy first and come back chip first: the order of naming does not
        // decide the order of the result.
        QTest::newRow("only the named, in the preferred order") << false << QStringList{kLegacy.name, kChipUsb.name} << false
                                                                 << QStringList{kChipUsb.name, kLegacy.name};
        // The CP2102 is both found and named, and the legacy port is named twice, yet each comes
        // out once. The chip's port is found but falls to the --skip list set in the test body.
        QTest::newRow("besides the boards found, named twice")
            << true << QStringList{kLegacy.name, kCp2102.name, kLegacy.name} << false
            << QStringList{kCp2102.name, kCh340.name, kLegacy.name};
        // The absent name is not in the list of ports handed in, so with take_unlisted false it is
        // left out for now.
        QTest::newRow("unlisted waits for its port") << false << QStringList{absent, kCh340.name} << false << QStringList{kCh340.name};
        // With take_unlisted true the absent name is taken too, once although named twice, and
        // after the port that is listed.
        QTest::newRow("unlisted tried once, once") << false << QStringList{absent, kCh340.name, absent} << true
                                                   << QStringList{kCh340.name, absent};
    }

    void takesTheNamedPorts()
    {
        QFETCH(bool, discover);
        QFETCH(QStringList, named);
        QFETCH(bool, take_unlisted);
        QFETCH(QStringList, taken);
        // --skip names the chip's port and the legacy one: it narrows only what is found.
        const PortSelection selection{{}, {kChipUsb.name, kLegacy.name}, discover, named, take_unlisted};
        QCOMPARE(selection.ports_taken({kLegacy, kCp2102, kCh340, kChipUsb}), taken);
    }

    void patternsThatNameNothingAreRefused()
    {
        // A result without a value means that the pattern is accepted; a value means that it is
        // refused.
        QVERIFY(!port_pattern_problem(QStringLiteral("COM3")));
        QVERIFY(!port_pattern_problem(QStringLiteral("/dev/ttyUSB0")));
        QVERIFY(!port_pattern_problem(QStringLiteral("303A:1001")));
        QVERIFY(port_pattern_problem(QStringLiteral("")));
        // This pattern and the next hold a colon but not four hex digits on both sides of it.
        QVERIFY(port_pattern_problem(QStringLiteral("10C4:EA6")));
        QVERIFY(port_pattern_problem(QStringLiteral("10C4-EA60:x")));
    }
};

QTEST_GUILESS_MAIN(TestPortSelection)
#include "tst_port_selection.moc"
