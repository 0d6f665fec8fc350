// Starting and stopping the simulator: stop() from several threads at once,
// stop() while run() serves on another thread, and destruction right after.

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "esp32c3sim/simulator.h"
#include "simclient/rom_client.h"

using esp32c3sim::Simulator;

namespace {

constexpr int kRounds = 20;
constexpr int kStoppers = 3;

enum class Mode { Start, Run };

// A simulator serving either on its own thread (start) or in run() on a
// thread of the test's.
class Served {
public:
    Served(const QTemporaryDir& dir, Mode mode)
    {
        esp32c3sim::SimOptions options;
        options.flashFile = dir.filePath("flash.bin").toStdString();
        options.timing = false;
        simulator_ = std::make_unique<Simulator>(std::move(options));
        if (mode == Mode::Start)
            simulator_->start();
        else
            runner_ = std::thread([simulator = simulator_.get()] { simulator->run(); });
    }

    ~Served()
    {
        simulator_.reset();
        if (runner_.joinable())
            runner_.join();
    }

    Simulator& simulator() { return *simulator_; }
    // Destroys the simulator; a run() thread is joined only afterwards.
    void destroy() { simulator_.reset(); }

private:
    std::unique_ptr<Simulator> simulator_;
    std::thread runner_;
};

} // namespace

Q_DECLARE_METATYPE(Mode)

class LifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void concurrentStopsWaitForTheEnd_data();
    void concurrentStopsWaitForTheEnd();
    void destroyedWhileRunServesElsewhere();
    void stopBeforeServing();
    void oneServingAtATime();

private:
    QTemporaryDir dir_;
};

void LifecycleTest::concurrentStopsWaitForTheEnd_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("start()") << Mode::Start;
    QTest::newRow("run() on another thread") << Mode::Run;
}

// Every stop() returns only once serving has ended, none throws, and the
// thread start() made is joined once.
void LifecycleTest::concurrentStopsWaitForTheEnd()
{
    QFETCH(Mode, mode);
    for (int round = 0; round < kRounds; ++round) {
        Served served(dir_, mode);
        Simulator& simulator = served.simulator();
        QTRY_VERIFY(simulator.serving());

        std::latch go(kStoppers);
        std::atomic<int> stillServing{0};
        std::atomic<int> threw{0};
        std::vector<std::thread> stoppers;
        for (int i = 0; i < kStoppers; ++i) {
            stoppers.emplace_back([&] {
                go.arrive_and_wait();
                try {
                    simulator.stop();
                    if (simulator.serving())
                        ++stillServing;
                } catch (...) {
                    ++threw;
                }
            });
        }
        for (std::thread& stopper : stoppers)
            stopper.join();
        QCOMPARE(threw.load(), 0);
        QCOMPARE(stillServing.load(), 0);
        simulator.stop();
        QVERIFY(!simulator.serving());
    }
}

// The destructor stops, and must not free the engine while a run() on
// another thread still works in it: here the chip is busy hashing the whole
// flash when the host side tears it down.
void LifecycleTest::destroyedWhileRunServesElsewhere()
{
    for (int round = 0; round < kRounds; ++round) {
        Served served(dir_, Mode::Run);
        QTRY_VERIFY(served.simulator().serving());
        simclient::RomClient client(served.simulator().devicePath());
        QVERIFY(client.sendCommand(0x0D, simclient::words({0, 0})));
        QVERIFY(client.sendCommand(0x13, simclient::words({0, 4 * 1024 * 1024, 0, 0})));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        served.destroy();
    }
}

// A stopped simulator does not serve again: start() and run() return at once.
void LifecycleTest::stopBeforeServing()
{
    esp32c3sim::SimOptions options;
    options.flashFile = dir_.filePath("flash.bin").toStdString();
    options.timing = false;
    Simulator simulator(std::move(options));
    simulator.stop();
    simulator.stop();
    simulator.run();
    simulator.start();
    simulator.stop();
    QVERIFY(!simulator.serving());
    QVERIFY(simulator.backgroundError().empty());
}

void LifecycleTest::oneServingAtATime()
{
    Served served(dir_, Mode::Start);
    QTRY_VERIFY(served.simulator().serving());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, served.simulator().run());
    QVERIFY(served.simulator().serving());
}

QTEST_GUILESS_MAIN(LifecycleTest)
#include "tst_sim_lifecycle.moc"
