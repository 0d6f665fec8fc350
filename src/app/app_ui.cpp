/*
 * Builds the window's widget tree: the firmware row with its path entry and two buttons, the log
 * below it and the status line at the bottom. The widgets are kept in App's pointers, which its
 * other methods use without a null check, so _build_ui has to run before them. Clicks on the two
 * buttons lead to browse and start_flash.
 */
#include "app.h"

#include "log_view_style.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace {

constexpr int GROUP_MARGIN_X = 8;
constexpr int GROUP_MARGIN_Y = 6;
constexpr int FIRMWARE_ROW_MARGIN = 8;
constexpr int FIRMWARE_ROW_GAP = 4;
constexpr int LOG_GROUP_PADDING = 2;
// Counted in average character widths, not pixels, so the buttons grow with the font.
constexpr int BROWSE_WIDTH_CHARS = 8;
constexpr int START_WIDTH_CHARS = 12;

// A button as wide as `chars` average characters of its font, plus the style's own padding.
void set_width_in_chars(QPushButton& button, int chars)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    const QFontMetrics metrics = button.fontMetrics();
    // Only the text's share: at 8 pixels per average character, 12 characters ask for 96 pixels,
    // and the style adds its frame and padding to that.
    const QSize text_size(metrics.averageCharWidth() * chars, metrics.height());
    const QSize size = button.style()->sizeFromContents(QStyle::CT_PushButton, &option, text_size, &button);
    // A fixed width also keeps the row still when _set_running swaps the start button's text.
    button.setFixedWidth(size.width());
}

// Wraps a group in the outer margin every group of the window shares.
QBoxLayout* with_group_margin(QGroupBox* group)
{
    // Has no parent yet; the addLayout call in _build_ui takes ownership.
    auto* wrapper = new QVBoxLayout;
    wrapper->setContentsMargins(GROUP_MARGIN_X, GROUP_MARGIN_Y, GROUP_MARGIN_X, GROUP_MARGIN_Y);
    wrapper->addWidget(group);
    return wrapper;
}

} // namespace

void App::_build_ui()
{
    auto* window_layout = new QVBoxLayout(root);
    // No margin here, since each group brings its own through with_group_margin and the status
    // line is to reach the window's edges.
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->setSpacing(0);

    auto* firmware_group = new QGroupBox(QStringLiteral("固件文件"), root);
    auto* firmware_row = new QHBoxLayout(firmware_group);
    firmware_row->setContentsMargins(FIRMWARE_ROW_MARGIN, FIRMWARE_ROW_MARGIN, FIRMWARE_ROW_MARGIN, FIRMWARE_ROW_MARGIN);
    firmware_row->setSpacing(FIRMWARE_ROW_GAP);

    path_entry = new QLineEdit(firmware_group);
    browse_btn = new QPushButton(QStringLiteral("浏览…"), firmware_group);
    start_btn = new QPushButton(QStringLiteral("开始烧录"), firmware_group);
    set_width_in_chars(*browse_btn, BROWSE_WIDTH_CHARS);
    set_width_in_chars(*start_btn, START_WIDTH_CHARS);
    // The only stretch in this row: the entry takes the spare width and the buttons keep theirs.
    firmware_row->addWidget(path_entry, 1);
    firmware_row->addWidget(browse_btn);
    firmware_row->addWidget(start_btn);
    connect(browse_btn, &QPushButton::clicked, this, &App::browse);
    connect(start_btn, &QPushButton::clicked, this, &App::start_flash);

    auto* log_group = new QGroupBox(QStringLiteral("烧录日志"), root);
    auto* log_layout = new QVBoxLayout(log_group);
    log_layout->setContentsMargins(LOG_GROUP_PADDING, LOG_GROUP_PADDING, LOG_GROUP_PADDING, LOG_GROUP_PADDING);
    log_text = new QPlainTextEdit(log_group);
    style_log_view(*log_text);
    log_layout->addWidget(log_text);

    status_bar = new QLabel(root);
    status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    window_layout->addLayout(with_group_margin(firmware_group));
    // The stretch gives the log the height left over when the window grows.
    window_layout->addLayout(with_group_margin(log_group), 1);
    window_layout->addWidget(status_bar);
}
