#include "flash_profile.h"

QStringList flash_argument_vector(const FlashProfile& profile, const QString& port, const QString& path)
{
    QStringList argv{
        QStringLiteral("--chip"), profile.chip,
        QStringLiteral("-p"), port.trimmed(),
        QStringLiteral("-b"), profile.baud,
        QStringLiteral("write-flash"),
        QStringLiteral("--flash-mode"), profile.flash_mode,
        QStringLiteral("--flash-freq"), profile.flash_freq,
        QStringLiteral("--flash-size"), profile.flash_size,
    };
    if (profile.force)
        argv << QStringLiteral("--force");
    argv << profile.flash_addr << path.trimmed();
    return argv;
}
