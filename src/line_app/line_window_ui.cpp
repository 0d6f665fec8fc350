/*
 * Creates the window's widgets once and stores those that the rest of LineWindow reads or changes.
 * Firmware row, port list beside the board grid, record row and status label are stacked in one
 * vertical layout, and the clicks and ticks are connected to LineWindow's methods. Tiles are not
 * made here: layout_tiles later puts them into the empty grid. Parent widgets own everything
 * created here.
 */
#include "line_window.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

namespace {

constexpr int GROUP_MARGIN = 8;
constexpr int PORT_LIST_WIDTH = 200;

// The object name identifies the box independently of its displayed title.
QGroupBox* group(QWidget* parent, const QString& title, const QString& name)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

void LineWindow::build_ui()
{
    auto* window_layout = new QVBoxLayout(_root);
    // No bottom margin, so the status label sits on the window's lower edge.
    window_layout->setContentsMargins(GROUP_MARGIN, GROUP_MARGIN, GROUP_MARGIN, 0);

    auto* firmware_group = group(_root, QStringLiteral("固件文件"), QStringLiteral("firmwareGroup"));
    auto* firmware_row = new QHBoxLayout(firmware_group);
    _path_entry = new QLineEdit(firmware_group);
    _path_entry->setObjectName(QStringLiteral("firmwarePath"));
    _browse_btn = new QPushButton(QStringLiteral("浏览…"), firmware_group);
    _browse_btn->setObjectName(QStringLiteral("browseButton"));
    // Created without text; the constructor and later the run's state set its label.
    _start_btn = new QPushButton(firmware_group);
    _start_btn->setObjectName(QStringLiteral("startStopButton"));
    _start_btn->setMinimumWidth(120);
    // The stretch of 1 gives the path field all the spare width.
    firmware_row->addWidget(_path_entry, 1);
    firmware_row->addWidget(_browse_btn);
    firmware_row->addWidget(_start_btn);
    connect(_browse_btn, &QPushButton::clicked, this, &LineWindow::browse);
    connect(_start_btn, &QPushButton::clicked, this, &LineWindow::start_or_stop);

    auto* port_group = group(_root, QStringLiteral("串口"), QStringLiteral("portGroup"));
    auto* port_layout = new QVBoxLayout(port_group);
    _port_list = new QListWidget(port_group);
    _port_list->setObjectName(QStringLiteral("portList"));
    _port_list->setFixedWidth(PORT_LIST_WIDTH);
    port_layout->addWidget(_port_list);
    // itemChanged also fires for changes made by code, which is why refresh_ports blocks the
    // list's signals while refilling it; otherwise each rebuilt item could be taken for a tick by
    // hand.
    connect(_port_list, &QListWidget::itemChanged, this, &LineWindow::on_port_ticked);

    auto* board_group = group(_root, QStringLiteral("电路板"), QStringLiteral("boardGroup"));
    auto* board_layout = new QVBoxLayout(board_group);
    auto* scroll = new QScrollArea(board_group);
    scroll->setObjectName(QStringLiteral("boardScroll"));
    // Lets the grid area follow the viewport's width instead of keeping its own size hint.
    scroll->setWidgetResizable(true);
    _grid_area = new QWidget(scroll);
    _grid_area->setObjectName(QStringLiteral("boardGrid"));
    _grid = new QGridLayout(_grid_area);
    // Keeps a few tiles packed in the top left corner rather than spread over the area.
    _grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(_grid_area);
    // Tiles wrap into more rows instead, so only vertical scrolling is offered.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid_viewport = scroll->viewport();
    // The viewport is watched rather than the scroll area because columns_that_fit measures its
    // width, which also shrinks when the vertical scroll bar appears.
    _grid_viewport->installEventFilter(this); // as many columns as fit
    board_layout->addWidget(scroll);

    // Has no parent yet; addLayout below hands it to the window's layout.
    auto* middle = new QHBoxLayout;
    middle->addWidget(port_group);
    middle->addWidget(board_group, 1);

    auto* record_group = group(_root, QStringLiteral("烧录记录"), QStringLiteral("recordGroup"));
    auto* record_row = new QHBoxLayout(record_group);
    _record_label = new QLabel(record_group);
    _record_label->setObjectName(QStringLiteral("recordPath"));
    _record_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _record_btn = new QPushButton(QStringLiteral("更改…"), record_group);
    _record_btn->setObjectName(QStringLiteral("recordButton"));
    record_row->addWidget(_record_label, 1);
    record_row->addWidget(_record_btn);
    connect(_record_btn, &QPushButton::clicked, this, &LineWindow::choose_record);

    _status_bar = new QLabel(_root);
    _status_bar->setObjectName(QStringLiteral("statusBar"));
    _status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    window_layout->addWidget(firmware_group);
    // Only the middle row stretches, so extra height goes to the ports and boards.
    window_layout->addLayout(middle, 1);
    window_layout->addWidget(record_group);
    window_layout->addWidget(_status_bar);
}
