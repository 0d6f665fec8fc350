#include "loader/chip.h"

#include "base/errors.h"
#include "loader/esp32c3.h"

namespace engine {

using namespace std::chrono_literals;

namespace {

struct Identity {
    QString name;
    bool isC3 = false;
    SecurityInfo security;
};

// A chip's name from its chip id, or from the magic register where the ROM
// does not answer GET_SECURITY_INFO.
Identity identify(Loader& loader, const Console& console)
{
    QString why;
    const auto info = readSecurityInfo(loader, why);
    if (info && info->chipId)
        return {esp32c3::chipNameForId(*info->chipId), *info->chipId == esp32c3::kChipId, *info};
    if (info)
        why = QStringLiteral("answered no chip id");
    console.detail(QStringLiteral("GET_SECURITY_INFO %1; identifying the chip by its magic register instead.").arg(why));
    const std::uint32_t magic = loader.readRegister(esp32c3::kChipMagicRegister);
    return {esp32c3::chipNameForMagic(magic), esp32c3::isC3Magic(magic), info.value_or(SecurityInfo{})};
}

// The chip's lines from its eFuse words; the MAC.
QString describeFromEfuses(Loader& loader, SecurityInfo& security, const Console& console)
{
    esp32c3::EfuseWords efuses;
    efuses.macLow = loader.readRegister(esp32c3::kEfuseMacLow);
    efuses.macHigh = loader.readRegister(esp32c3::kEfuseMacHigh);
    efuses.package = loader.readRegister(esp32c3::kEfusePackageWord);
    efuses.flashVendor = loader.readRegister(esp32c3::kEfuseFlashVendorWord);
    efuses.revision = loader.readRegister(esp32c3::kEfuseRevisionWord);
    // Only asked where it matters: whether the ROM still encrypts for us.
    if (security.flashEncryption())
        security.manualEncryptDisabled = esp32c3::manualEncryptDisabled(loader.readRegister(esp32c3::kEfuseBlock0Word1));
    console.line(QStringLiteral("Chip is %1").arg(esp32c3::chipDescription(efuses)));
    if (!security.featuresOn().isEmpty())
        console.line(QStringLiteral("Security: %1").arg(security.featuresOn().join(QStringLiteral(", "))));
    console.line(QStringLiteral("Features: %1").arg(esp32c3::features(efuses)));
    console.line(QStringLiteral("Crystal is 40MHz"));
    const QString mac = esp32c3::macAddress(efuses);
    console.line(QStringLiteral("MAC: %1").arg(mac));
    return mac;
}

} // namespace

SecurityInfo checkChip(Loader& loader, const QString& chipArgument, const Console& console)
{
    const bool autoDetect = chipArgument != QStringLiteral("esp32c3");
    if (autoDetect)
        console.text(QStringLiteral("Detecting chip type... "));
    Identity chip = identify(loader, console);
    if (autoDetect)
        console.finishLine(chip.name);
    if (!chip.isC3) {
        if (autoDetect)
            throw FatalError(QStringLiteral("This chip is %1; only the ESP32-C3 is supported.").arg(chip.name));
        throw FatalError(QStringLiteral("This chip is %1, not ESP32-C3. Wrong --chip argument?").arg(chip.name));
    }

    QString mac;
    if (chip.security.secureDownloadMode()) {
        console.line(QStringLiteral("Chip is ESP32-C3 in Secure Download Mode"));
        console.line(QStringLiteral("Security: %1").arg(chip.security.featuresOn().join(QStringLiteral(", "))));
        console.line(QStringLiteral("MAC: cannot be read in Secure Download Mode"));
    } else {
        mac = describeFromEfuses(loader, chip.security, console);
    }
    console.chipIdentified(mac, chip.security.featuresOn());
    return chip.security;
}

void disableUsbWatchdogs(Loader& loader)
{
    loader.writeRegister(esp32c3::kRtcWdtWriteProtect, esp32c3::kRtcWdtWriteKey);
    loader.writeRegister(esp32c3::kRtcWdtConfig0, 0);
    loader.writeRegister(esp32c3::kRtcWdtWriteProtect, 0);
    loader.writeRegister(esp32c3::kSwdWriteProtect, esp32c3::kSwdWriteKey);
    const std::uint32_t swd = loader.readRegister(esp32c3::kSwdConfig);
    loader.writeRegister(esp32c3::kSwdConfig, swd | esp32c3::kSwdAutoFeed);
    loader.writeRegister(esp32c3::kSwdWriteProtect, 0);
}

} // namespace engine
