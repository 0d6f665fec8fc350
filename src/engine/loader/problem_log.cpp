/*
 * Ties a final error to where the trouble began; with nothing noted, the message passes through
 * unchanged.
 */
#include "loader/problem_log.h"

namespace engine {

QString ProblemLog::annotate(const QString& message) const
{
    if (_first.isEmpty() || message.contains(_first))
        return message;
    return message + QStringLiteral("\nFirst problem: %1.").arg(_first);
}

} // namespace engine
