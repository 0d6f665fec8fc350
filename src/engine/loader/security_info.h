#pragma once

#include "loader/loader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace engine {

// What GET_SECURITY_INFO tells of the chip's security eFuses. The ROM takes
// this command in every mode, Secure Download Mode included, so it is the
// first thing asked after the sync.
struct SecurityInfo {
    std::uint32_t flags = 0;
    std::uint8_t cryptCount = 0; // SPI_BOOT_CRYPT_CNT as burnt
    std::optional<std::uint32_t> chipId; // absent in the short (12-byte) form
    // DIS_DOWNLOAD_MANUAL_ENCRYPT, from BLOCK0 where registers can be read
    // (not in Secure Download Mode) and encryption is on; unknown otherwise.
    std::optional<bool> manualEncryptDisabled;

    bool secureBoot() const;
    bool secureDownloadMode() const;
    // Encryption is on while an odd number of the count's bits are burnt.
    bool flashEncryption() const;
    // All three bits burnt: the count can never turn encryption off again.
    bool flashEncryptionRelease() const;

    // "Secure Download Mode", "flash encryption (development)", "Secure Boot":
    // what is on, in that order; empty when nothing is.
    QStringList featuresOn() const;
};

// The reply's payload as security information; nothing when it is too short.
std::optional<SecurityInfo> parseSecurityInfo(const QByteArray& payload);

// Asks the chip. Nothing when it does not answer the command (a ROM that
// predates it) or answers too short a reply; `why` then says which.
std::optional<SecurityInfo> readSecurityInfo(Loader& loader, QString& why);

} // namespace engine
