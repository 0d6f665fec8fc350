/*
 * Builds the closing table as one string. The results become rows of text under a header row, a
 * pass over all rows finds the column widths, and format_row pads each row to them. A line of
 * counts follows.
 */
#include "summary_table.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace cli {

using namespace production;

namespace {

using Row = std::array<QString, 5>;

// Each width must be at least the longest cell of its column, because the padding does not cut
// longer text. With a width of 7, "65536" under "Written" gets two leading spaces.
QString format_row(const Row& row, const std::array<qsizetype, 5>& widths)
{
    QStringList cells;
    for (std::size_t column = 0; column < row.size(); ++column) {
        // Figures line up on the right, words on the left.
        const bool figure = column >= 3;
        cells.append(figure ? row[column].rightJustified(widths[column]) : row[column].leftJustified(widths[column]));
    }
    QString line = cells.join(QStringLiteral("  "));
    while (line.endsWith(u' '))
        line.chop(1);
    return line + u'\n';
}

} // namespace

QString summary_table(const std::vector<BoardResult>& results)
{
    if (results.empty())
        return QStringLiteral("No board was flashed.\n");
    std::vector<Row> rows{{QStringLiteral("Port"), QStringLiteral("MAC"), QStringLiteral("Result"), QStringLiteral("Time"),
        QStringLiteral("Written")}};
    int passed = 0;
    int abandoned = 0;
    int lost = 0;
    for (const BoardResult& result : results) {
        passed += result.outcome == BoardOutcome::Passed;
        abandoned += result.outcome == BoardOutcome::Abandoned;
        lost += result.outcome == BoardOutcome::Lost;
        // An empty MAC shows as "-" so that the column is not blank. Seconds keep one decimal:
        // 12.34 becomes "12.3 s".
        rows.push_back({result.port, result.mac.isEmpty() ? QStringLiteral("-") : result.mac, outcome_text(result.outcome),
            QStringLiteral("%1 s").arg(result.seconds, 0, 'f', 1), QString::number(result.bytes_written)});
    }
    std::array<qsizetype, 5> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    QString table;
    for (const Row& row : rows)
        table += format_row(row, widths);
    // Every outcome but Passed counts as failed, so the abandoned and lost boards named in
    // brackets are part of that number. Five boards with three passed and one abandoned give "5
    // board(s): 3 passed, 2 failed (1 abandoned)."
    const auto failed = static_cast<int>(results.size()) - passed;
    table += QStringLiteral("%1 board(s): %2 passed, %3 failed").arg(results.size()).arg(passed).arg(failed);
    QStringList among;
    if (abandoned > 0)
        among << QStringLiteral("%1 abandoned").arg(abandoned);
    if (lost > 0)
        among << QStringLiteral("%1 lost").arg(lost);
    if (!among.isEmpty())
        table += QStringLiteral(" (%1)").arg(among.join(QStringLiteral(", ")));
    return table + QStringLiteral(".\n");
}

} // namespace cli
