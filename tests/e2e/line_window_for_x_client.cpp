// The real line window for a person at the X server (xdotool in the tests):
// the system's serial ports, or only the ports given (the simulated chips'
// pseudo-terminals, which the system does not list) as ports of a vendor the
// rules do not know. It says on standard output, on the screen's
// coordinates, where that person would click:
//   entry X Y        the firmware path
//   start X Y        the start button
//   port NAME X Y    the port's tick box
//   laid out
// and once every board tile has ended, one line per tile
// (line_probe::say_tiles) and "ended". Usage: PROGRAM [PORT...]
#include "board_tile.h"
#include "line_program.h"
#include "line_window_probe.h"

#include "engine.h"

#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>

namespace {

using program_driver::say;

QString at(QWidget& widget, QPoint point)
{
    const QPoint global = widget.mapToGlobal(point);
    return QStringLiteral("%1 %2").arg(global.x()).arg(global.y());
}

void say_layout(QWidget& root)
{
    auto* entry = root.findChild<QWidget*>(QStringLiteral("firmwarePath"));
    QPushButton& start = line_probe::start_button(root);
    say(QStringLiteral("entry ") + at(*entry, entry->rect().center()));
    say(QStringLiteral("start ") + at(start, start.rect().center()));
    auto* list = root.findChild<QListWidget*>(QStringLiteral("portList"));
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualItemRect(item);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        say(QStringLiteral("port %1 %2").arg(item->text(), at(*list->viewport(), box.center())));
    }
    say(QStringLiteral("done_colour ") + state_colour(BoardState::Done).name());
    say(QStringLiteral("laid out"));
}

void watch_tiles(QWidget* root)
{
    if (line_probe::all_tiles_ended(*root)) {
        line_probe::say_tiles(*root);
        say(QStringLiteral("ended"));
        return;
    }
    QTimer::singleShot(200, root, [root] { watch_tiles(root); });
}

void lay_out_when_listed()
{
    QWidget* root = line_probe::line_window();
    auto* list = root ? root->findChild<QListWidget*>(QStringLiteral("portList")) : nullptr;
    if (!list || list->count() == 0) {
        QTimer::singleShot(100, lay_out_when_listed);
        return;
    }
    // After the first paint, so that the layout has settled.
    QTimer::singleShot(500, root, [root] {
        say_layout(*root);
        watch_tiles(root);
    });
}

void report_to_the_x_client()
{
    if (program_driver::in_window_process())
        QTimer::singleShot(0, lay_out_when_listed);
}

Q_COREAPP_STARTUP_FUNCTION(report_to_the_x_client)

} // namespace

int main(int argc, char* argv[])
{
    QList<SerialPortEntry> given;
    for (int i = 1; i < argc; ++i)
        given.append({QString::fromLocal8Bit(argv[i]), std::nullopt});
    const PortEnumerator ports = given.isEmpty() ? PortEnumerator(system_serial_ports) : PortEnumerator([given] { return given; });
    return run_line_program(argc, argv,
        {ports, engine::openSerialPort, Dialogs::native(), choose_record_file_natively, QString()});
}
