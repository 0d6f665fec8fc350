#include "board_log_dialog.h"

#include "log_assembler.h"
#include "log_view_style.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace {

constexpr int LOG_WIDTH = 760;
constexpr int LOG_HEIGHT = 480;

void add_lines(QPlainTextEdit& view, const LogUpdate& update)
{
    for (const LogLine& line : update.lines) {
        QTextCursor cursor(view.document());
        cursor.movePosition(QTextCursor::End);
        if (!view.document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(line.text, tag_format(line.tag));
    }
}

} // namespace

void show_board_log(QWidget* parent, const BoardView& board)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("boardLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("%1 烧录日志").arg(board.port));
    dialog->resize(LOG_WIDTH, LOG_HEIGHT);
    auto* layout = new QVBoxLayout(dialog);
    auto* view = new QPlainTextEdit(dialog);
    view->setObjectName(QStringLiteral("boardLogView"));
    style_log_view(*view);
    layout->addWidget(view);

    LogAssembler assembler;
    for (const EngineChunk& chunk : board.output)
        add_lines(*view, assembler.append(chunk.text, chunk.tag));
    add_lines(*view, assembler.flush_pending());
    dialog->show();
}
