/*
 * Gives each board outcome its wording for output and records, and tells real board runs from
 * ports that are left out of the count.
 */
#include "board_result.h"

namespace production {

QString outcome_text(BoardOutcome outcome)
{
    switch (outcome) {
    case BoardOutcome::Passed: return QStringLiteral("passed");
    case BoardOutcome::Failed: return QStringLiteral("failed");
    case BoardOutcome::Lost: return QStringLiteral("lost");
    case BoardOutcome::Abandoned: return QStringLiteral("abandoned");
    case BoardOutcome::Skipped: return QStringLiteral("skipped");
    case BoardOutcome::NotABoard: return QStringLiteral("not a board");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

bool counts_as_board(BoardOutcome outcome)
{
    return outcome != BoardOutcome::Skipped && outcome != BoardOutcome::NotABoard;
}

} // namespace production
