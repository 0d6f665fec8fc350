#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace production {

enum class BoardOutcome {
    Passed,    // every image written (or already held) and verified
    Failed,    // the engine's fatal error ended the run
    Lost,      // the chip fell silent: reset, unpowered or pulled off its fixture
    Abandoned, // given up at the second stop request
    Skipped,   // not written: the chip (its MAC) is another port's board
    NotABoard, // nothing on the port answered as an ESP32-C3
};

QString outcome_text(BoardOutcome outcome);

// Whether the outcome is a board's own: not a chip turned away as another
// port's board, nor a port where no chip answered.
bool counts_as_board(BoardOutcome outcome);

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

} // namespace production
