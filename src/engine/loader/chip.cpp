#include "loader/chip.h"

#include "base/errors.h"
#include "loader/esp32c3.h"

namespace engine {

using namespace std::chrono_literals;
using protocol::Op;

namespace {

constexpr qsizetype kChipIdOffset = 12;

// A chip's name from its chip id, or from the magic register where the ROM
// does not answer GET_SECURITY_INFO.
QString detectChipName(Loader& loader, bool& isC3, const Console& console)
{
    const auto info = loader.exchange(Op::GetSecurityInfo, {}, replytime::quick(), QStringLiteral("GET_SECURITY_INFO"));
    if (info && info->ok() && info->payload.size() >= kChipIdOffset + 4) {
        const std::uint32_t chipId = protocol::readWord(info->payload, kChipIdOffset);
        isC3 = chipId == esp32c3::kChipId;
        return esp32c3::chipNameForId(chipId);
    }
    console.detail(QStringLiteral("GET_SECURITY_INFO %1; identifying the chip by its magic register instead.")
                       .arg(!info ? QStringLiteral("got no reply")
                               : !info->ok() ? QStringLiteral("was refused %1").arg(protocol::describeFailure(*info))
                                             : QStringLiteral("answered too short a reply")));
    const std::uint32_t magic = loader.readRegister(esp32c3::kChipMagicRegister);
    isC3 = esp32c3::isC3Magic(magic);
    return esp32c3::chipNameForMagic(magic);
}

} // namespace

void checkChip(Loader& loader, const QString& chipArgument, const Console& console)
{
    const bool autoDetect = chipArgument != QStringLiteral("esp32c3");
    if (autoDetect)
        console.text(QStringLiteral("Detecting chip type... "));
    bool isC3 = false;
    const QString name = detectChipName(loader, isC3, console);
    if (autoDetect)
        console.finishLine(name);
    if (!isC3) {
        if (autoDetect)
            throw FatalError(QStringLiteral("This chip is %1; only the ESP32-C3 is supported.").arg(name));
        throw FatalError(QStringLiteral("This chip is %1, not ESP32-C3. Wrong --chip argument?").arg(name));
    }

    esp32c3::EfuseWords efuses;
    efuses.macLow = loader.readRegister(esp32c3::kEfuseMacLow);
    efuses.macHigh = loader.readRegister(esp32c3::kEfuseMacHigh);
    efuses.package = loader.readRegister(esp32c3::kEfusePackageWord);
    efuses.flashVendor = loader.readRegister(esp32c3::kEfuseFlashVendorWord);
    efuses.revision = loader.readRegister(esp32c3::kEfuseRevisionWord);
    console.line(QStringLiteral("Chip is %1").arg(esp32c3::chipDescription(efuses)));
    console.line(QStringLiteral("Features: %1").arg(esp32c3::features(efuses)));
    console.line(QStringLiteral("Crystal is 40MHz"));
    console.chipIdentified(esp32c3::macAddress(efuses));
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
