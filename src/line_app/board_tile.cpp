#include "board_tile.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

namespace {

constexpr int TILE_WIDTH = 280;
constexpr int ERROR_LINES = 4; // room for the error line, so tiles keep one height
constexpr int PORT_POINTS = 16;
constexpr int STATE_POINTS = 22;
constexpr int DETAIL_POINTS = 12;

QLabel* tile_label(QWidget* parent, const QString& name, int points, bool bold = false)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace

QColor state_colour(BoardState state)
{
    switch (state) {
    case BoardState::Waiting:
        return QColor(0x70, 0x70, 0x70);
    case BoardState::Connecting:
    case BoardState::Writing:
    case BoardState::Verifying:
        return QColor(0x1e, 0x6f, 0xd0);
    case BoardState::Done:
        return QColor(0x1e, 0x9e, 0x3a);
    case BoardState::Failed:
        return QColor(0xd0, 0x2a, 0x2a);
    case BoardState::Unplugged:
        return QColor(0x90, 0x90, 0x90);
    }
    return {};
}

int BoardTile::tile_width()
{
    return TILE_WIDTH;
}

BoardTile::BoardTile(const QString& port, QWidget* parent)
    : QFrame(parent)
    , _port(port)
{
    setObjectName(QStringLiteral("boardTile"));
    setProperty("port", port);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(3);
    setFixedWidth(TILE_WIDTH);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    _port_label = tile_label(this, QStringLiteral("tilePort"), PORT_POINTS, true);
    _port_label->setText(port);
    _mac_label = tile_label(this, QStringLiteral("tileMac"), DETAIL_POINTS);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("tileProgress"));
    _progress->setRange(0, 100);
    _progress->setTextVisible(false);
    _progress->setMinimumHeight(18);
    _state_label = tile_label(this, QStringLiteral("tileState"), STATE_POINTS, true);
    _time_label = tile_label(this, QStringLiteral("tileTime"), DETAIL_POINTS);
    _error_label = tile_label(this, QStringLiteral("tileError"), DETAIL_POINTS);
    _error_label->setWordWrap(true);
    _error_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _error_label->setFixedHeight(_error_label->fontMetrics().lineSpacing() * ERROR_LINES);
    for (QWidget* widget : std::initializer_list<QWidget*>{_port_label, _mac_label, _progress, _state_label, _time_label, _error_label})
        layout->addWidget(widget);
}

void BoardTile::show_view(const BoardView& board)
{
    const QColor colour = state_colour(board.state);
    const QString colour_sheet = QStringLiteral("color: %1;").arg(colour.name());
    setStyleSheet(QStringLiteral("QFrame#boardTile { border: 3px solid %1; }").arg(colour.name()));
    _mac_label->setText(board.mac.isEmpty() ? QString() : QStringLiteral("MAC: ") + board.mac);
    _progress->setValue(board.state == BoardState::Waiting || board.state == BoardState::Unplugged ? 0 : board.percent);
    _state_label->setText(state_text(board));
    _state_label->setStyleSheet(colour_sheet);
    _time_label->setText(board.seconds ? QStringLiteral("用时 %1 秒").arg(*board.seconds, 0, 'f', 1) : QString());
    const QString detail = board.error_line.isEmpty() ? board.note : board.error_line;
    _error_label->setText(detail);
    _error_label->setStyleSheet(board.error_line.isEmpty() ? QString() : QStringLiteral("color: #d02a2a;"));
}

void BoardTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(_port);
    QFrame::mouseReleaseEvent(event);
}
