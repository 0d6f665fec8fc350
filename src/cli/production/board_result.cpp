/*
 * Gives each board outcome the fixed word that the report carries.
 */
#include "board_result.h"

namespace cli {

QString outcome_text(BoardOutcome outcome)
{
    switch (outcome) {
    case BoardOutcome::Passed: return QStringLiteral("passed");
    case BoardOutcome::Failed: return QStringLiteral("failed");
    case BoardOutcome::Abandoned: return QStringLiteral("abandoned");
    }
    // Reached only by a value outside the enum.
    return {};
}

} // namespace cli
