#pragma once

// An emulated ESP32-C3 running the chip's own mask ROM (see the README beside
// the emulator's script): where to find it, and one running instance on a
// fresh flash file.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// The exit status that ctest reads as "skipped" (SKIP_RETURN_CODE).
constexpr int kSkipReturnCode = 77;

// The script from ESP32C3_QEMU, or when that is unset the one beside the
// source tree; nothing when the file is not there.
std::optional<QString> findScript();
// The one line a test prints when it is skipped for want of the emulator.
QString missingLine();

// Which of the chip's ports the pseudo-terminal plays: UART0, or the chip's
// own USB-Serial/JTAG port (the emulator's --usb: a board whose BOOT button
// is held, the ROM listening on every port).
enum class Link { Uart0, UsbSerialJtag };

// The link the real-ROM tables run over: USB-Serial/JTAG when the test is
// registered so (ESP32C3_LINK=usb), UART0 otherwise.
Link linkUnderTest();
const char* linkName(Link link);

class Emulator {
public:
    // Starts the emulator on a fresh, erased flash file (or a copy of
    // `initImage`) with its pseudo-terminal on `link`, and waits for it;
    // throws std::runtime_error when it does not come up. `efuseFile`: the
    // chip's eFuses (the README's 1024-byte layout); the emulator's defaults
    // when empty.
    explicit Emulator(const QString& script, const QString& initImage = {}, const QString& efuseFile = {},
                      Link link = linkUnderTest());
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    Link link() const { return link_; }
    QString flashPath() const { return dir_.filePath(QStringLiteral("flash.bin")); }
    // The flash as it is now, every write the chip made in it.
    QByteArray flashFile() const;
    // Ends it (SIGTERM, then the whole process group if it lingers). The
    // flash file stays readable until the object goes.
    void stop();
    // What the emulated CPU and the serial peripherals hold now, from the
    // emulator's monitor: the CPU's registers (pc, mip, mie among them) and
    // the register blocks of UART0 and USB-Serial/JTAG. Empty when it has
    // ended or its monitor does not answer.
    QString state();

private:
    // Sends the monitor `commands` and waits (bounded) for the line that
    // holds `lastAnswer`; what the monitor printed meanwhile.
    QByteArray askMonitor(const char* commands, const char* lastAnswer) const;

    QTemporaryDir dir_;
    QProcess process_;
    std::string devicePath_;
    Link link_;
};

// What one attempt on a fresh emulator saw.
enum class Attempt { Finished, FellSilent };

// Runs `attempt` once on a fresh emulator. A chip that fell silent with no
// fault injected is a finding, never rerun: it prints the emulator's state
// while it is still running, for whoever investigates, and the caller's
// checks fail on the result. `efuseFile` as for Emulator.
Attempt runReportingSilence(const QString& script, std::string_view caseName,
                            const std::function<Attempt(Emulator&)>& attempt, const QString& efuseFile = {});

// The one report of a silent chip: the case and the emulator's state.
void printSilence(Emulator& chip, std::string_view caseName, std::string_view what);

} // namespace emulator
