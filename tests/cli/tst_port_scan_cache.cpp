/*
 * Feeds cached_port_scan() a scripted source in place of the system's ports and counts how often
 * it scans. The source's lambdas hold a pointer to the ScriptedSystem, so a test that edits its
 * fields after building the enumerator changes what the next scan or signature call returns. The
 * system must therefore outlive the enumerator, and be declared before it.
 */
#include "port_scan_cache.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// The cached port list: scans again exactly when the system's ports may
// have changed, and never hands out a stale list past its age.
class PortScanCacheTest : public QObject {
    Q_OBJECT

    struct ScriptedSystem {
        // Atomic because the poller test calls the enumerator from four threads, and the scan may
        // run on any of them.
        std::atomic<int> scans{0};
        QString signature = QStringLiteral("ttyS0");
        QString vendorless_port = QStringLiteral("/dev/ttyUSB0");

        PortScanSource source(std::chrono::milliseconds max_age, bool with_signature = true)
        {
            PortScanSource source;
            source.scan = [this] {
                ++scans;
                return QList<SerialPortEntry>{{vendorless_port, std::nullopt}};
            };
            // Passing false leaves the signature callback unset, which is a different case from a
            // callback that returns an empty string.
            if (with_signature)
                source.signature = [this] { return signature; };
            source.max_age = max_age;
            return source;
        }
    };

private slots:
    void scansAgainOnlyWhenThePortsMayHaveChanged()
    {
        ScriptedSystem system;
        // An age of one hour cannot run out during the test, so a second scan can come only from
        // the changed signature.
        const PortEnumerator ports = cached_port_scan(system.source(1h));
        QCOMPARE(ports().value(0).name, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(ports().value(0).name, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(system.scans.load(), 1);

        // A device came: its name changes the signature, and the list is new.
        system.signature = QStringLiteral("ttyS0\nttyUSB1");
        system.vendorless_port = QStringLiteral("/dev/ttyUSB1");
        QCOMPARE(ports().value(0).name, QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(system.scans.load(), 2);
    }

    void anOldListIsScannedAgainWhateverTheSignature()
    {
        ScriptedSystem system;
        const PortEnumerator ports = cached_port_scan(system.source(50ms));
        ports();
        // 80 ms outlasts the 50 ms age while the signature stays the same, so age alone has to
        // bring the second scan.
        std::this_thread::sleep_for(80ms);
        system.vendorless_port = QStringLiteral("/dev/ttyACM0"); // same name count, new device
        QCOMPARE(ports().value(0).name, QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(system.scans.load(), 2);
    }

    void withoutASignatureEveryCallScans()
    {
        // With false the source has no signature callback, with true it has one that returns an
        // empty string. Either way three calls cost three scans, in spite of the one-hour age.
        for (const bool emptySignature : {false, true}) {
            ScriptedSystem system;
            system.signature.clear();
            const PortEnumerator ports = cached_port_scan(system.source(1h, emptySignature));
            ports();
            ports();
            ports();
            QCOMPARE(system.scans.load(), 3);
        }
    }

    void pollersOnManyThreadsShareOneScan()
    {
        ScriptedSystem system;
        const PortEnumerator ports = cached_port_scan(system.source(1h));
        // Mismatches are counted and compared after the joins, because a failing QCOMPARE inside
        // the lambda would return from the lambda alone.
        std::atomic<int> wrong{0};
        std::vector<std::thread> pollers;
        for (int i = 0; i < 4; ++i)
            pollers.emplace_back([&] {
                for (int call = 0; call < 100; ++call)
                    if (ports().value(0).name != QStringLiteral("/dev/ttyUSB0"))
                        ++wrong;
            });
        for (std::thread& poller : pollers)
            poller.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(system.scans.load(), 1);
    }
};

QTEST_GUILESS_MAIN(PortScanCacheTest)
#include "tst_port_scan_cache.moc"
