#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace cli {

enum class BoardOutcome {
    Passed,    // every image written (or already held) and verified
    Failed,    // the engine's fatal error ended the run
    Abandoned, // given up at the second stop request
};

QString outcome_text(BoardOutcome outcome);

// How one board went, for the stage lines, the table and the report.
struct BoardResult {
    QString port;
    QString mac; // empty when the chip never answered, or would not tell it
    QStringList security; // the security features on, as the engine names them
    BoardOutcome outcome = BoardOutcome::Failed;
    QString error; // the engine's message with its hint; empty when passed
    QDateTime started;
    double seconds = 0;
    qsizetype bytes_written = 0; // 0 when the flash held the images already
    std::uint32_t baud = 0;      // the line rate the images went at; 0 before writing
};

} // namespace cli
