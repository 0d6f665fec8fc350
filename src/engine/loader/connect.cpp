/*
 * Brings the chip from an unknown state to one where the loader has its SYNC answered. Each
 * attempt clears old input, runs a reset sequence if there is one, gathers boot output and then
 * tries SYNC. The boot output matters only on failure, when diagnose() picks the error message
 * from it.
 */
#include "loader/connect.h"

#include "base/errors.h"

#include <QRegularExpression>

namespace engine {

using namespace std::chrono_literals;

namespace {

constexpr int kConnectAttempts = 7;
constexpr int kSyncTries = 5;
constexpr auto kBetweenSyncTries = 50ms;
constexpr auto kBootLogWait = 20ms;

const QString kTroubleshooting
    = QStringLiteral("For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html");

// What the boot log tells about a chip that never answered a SYNC.
QString diagnose(const QByteArray& bootLog)
{
    static const QRegularExpression bootMode(QStringLiteral("boot:(0x[0-9a-fA-F]+)"));
    const QString log = QString::fromLatin1(bootLog);
    // Tested before the boot mode: a log that holds both comes from a chip already in download
    // mode and must not be reported as a wrong mode.
    if (log.contains(QStringLiteral("waiting for download")) || log.contains(QStringLiteral("download")))
        return QStringLiteral("Failed to connect to ESP32-C3: Download mode successfully detected, but getting no "
                              "sync reply: The serial TX path seems to be down.");
    const auto match = bootMode.match(log);
    if (match.hasMatch())
        return QStringLiteral("Failed to connect to ESP32-C3: Wrong boot mode detected (%1)! The chip needs to be in "
                              "download mode.")
            .arg(match.captured(1));
    return QStringLiteral("Failed to connect to ESP32-C3: No serial data received.");
}

} // namespace

void connectToChip(Loader& loader, ResetDriver& reset, BeforeConnect before, const Console& console)
{
    console.text(QStringLiteral("Connecting..."));
    // Nothing is sent or read on this path, so the caller goes on without proof that the chip
    // listens.
    if (before == BeforeConnect::NoResetNoSync) {
        console.endLine();
        return;
    }
    const auto strategies = resetStrategies(before, loader.link().isUsbSerialJtag());
    QByteArray bootLog;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        loader.discardInput();
        if (!strategies.empty()) {
            // The sequences are used in turn: with three of them, the seven attempts take 0, 1, 2,
            // 0, 1, 2, 0.
            const ResetStrategy& strategy = strategies[static_cast<std::size_t>(attempt) % strategies.size()];
            console.detail(QStringLiteral("Connect attempt %1 of %2: %3").arg(attempt + 1).arg(kConnectAttempts).arg(strategy.describe()));
            reset.run(strategy);
        } else {
            console.detail(QStringLiteral("Connect attempt %1 of %2 without reset").arg(attempt + 1).arg(kConnectAttempts));
        }
        // Must come before the discardInput() below, which drops unread bytes; what is read here
        // stays in the loader's boot log.
        loader.collectBootLog(kBootLogWait);
        for (int sync = 1; sync <= kSyncTries; ++sync) {
            loader.discardInput();
            if (loader.sync()) {
                console.endLine();
                console.detail(QStringLiteral("Synced on try %1 of attempt %2.").arg(sync).arg(attempt + 1));
                return;
            }
            console.detail(QStringLiteral("SYNC try %1 got no reply.").arg(sync));
            console.text(QStringLiteral("."));
            loader.link().pause(kBetweenSyncTries);
        }
        // Taking the log after each attempt empties the loader's copy, so a later attempt is not
        // cut short by its size limit.
        bootLog += loader.takeBootLog();
    }
    console.endLine();
    throw FatalError(diagnose(bootLog) + QLatin1Char('\n') + kTroubleshooting);
}

} // namespace engine
