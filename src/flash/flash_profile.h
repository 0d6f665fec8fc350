#pragma once

#include <QString>
#include <QStringList>

// The fixed settings of every flash. Nothing at run time changes them.
struct FlashProfile {
    QString chip;
    QString baud;
    QString flash_mode;
    QString flash_freq;
    QString flash_size;
    QString flash_addr; // hexadecimal text, passed on as written
    bool force = false;
};

inline const QString CHIP = QStringLiteral("esp32c3");
inline const QString BAUD = QStringLiteral("1500000");
inline const QString FLASH_MODE = QStringLiteral("dio");
inline const QString FLASH_FREQ = QStringLiteral("80m");
inline const QString FLASH_SIZE = QStringLiteral("4MB");
inline const QString FLASH_ADDR = QStringLiteral("0x20000");
inline constexpr bool FORCE = true;

inline const FlashProfile FLASH_PROFILE{CHIP, BAUD, FLASH_MODE, FLASH_FREQ, FLASH_SIZE, FLASH_ADDR, FORCE};

// The engine's argument vector (esptool syntax, no program name) for writing
// `path` through `port`. Both are trimmed and stay one element each, blanks
// and all: the vector is never passed through a shell.
QStringList flash_argument_vector(const FlashProfile& profile, const QString& port, const QString& path);
