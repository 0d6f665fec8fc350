// The real program with a user who types the firmware path, presses the
// start button once and closes the window when the flash has ended.
// Usage: PROGRAM FIRMWARE PORT. It reports on standard output:
//   flash_ms N        time from the click to the end of the flash
//   line TAG TEXT     each line of the log, TAG being out, err or ok
//   status TEXT       the status line at the end
//   usable yes|no     whether the inputs are enabled again
#include "engine.h"
#include "log_view_style.h"
#include "program.h"
#include "program_driver.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace program_driver;

QString tag_name(const QColor& colour)
{
    if (colour == tag_colour(LogTag::Err))
        return QStringLiteral("err");
    if (colour == tag_colour(LogTag::Ok))
        return QStringLiteral("ok");
    return QStringLiteral("out");
}

void report_and_close(QWidget& root)
{
    QTextDocument* log = root.findChild<QPlainTextEdit*>()->document();
    for (QTextBlock block = log->begin(); block.isValid(); block = block.next())
        if (!block.text().isEmpty())
            say(QStringLiteral("line %1 %2").arg(tag_name(block.begin().fragment().charFormat().foreground().color()),
                block.text()));
    say(QStringLiteral("status ") + status_line(root)->text());
    const bool usable = root.findChild<QLineEdit*>()->isEnabled() && start_button(root)->isEnabled();
    say(QStringLiteral("usable ") + (usable ? QStringLiteral("yes") : QStringLiteral("no")));
    root.close();
}

void wait_for_the_end(QWidget* root, std::shared_ptr<QElapsedTimer> clock)
{
    if (start_button(*root)->isEnabled()) {
        say(QStringLiteral("flash_ms %1").arg(clock->nsecsElapsed() / 1e6, 0, 'f', 1));
        report_and_close(*root);
        return;
    }
    QTimer::singleShot(1, root, [root, clock] { wait_for_the_end(root, clock); });
}

void start_when_shown()
{
    QWidget* root = main_window();
    if (!root) {
        QTimer::singleShot(10, start_when_shown);
        return;
    }
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    start_flash(*root, QCoreApplication::arguments().at(1));
    wait_for_the_end(root, clock);
}

void drive_the_window()
{
    if (in_window_process())
        QTimer::singleShot(0, start_when_shown);
}

Q_COREAPP_STARTUP_FUNCTION(drive_the_window)

Dialogs user_who_expects_no_dialog()
{
    const auto unexpected = [](const QString& text) {
        say(QStringLiteral("unexpected dialog: ") + text);
        std::_Exit(3);
    };
    return Dialogs{
        [unexpected](QWidget*, const QString& title, const QString&) { unexpected(title); return QString(); },
        [unexpected](QWidget*, const QString&, const QString& text) { unexpected(text); },
        [unexpected](QWidget*, const QString&, const QString& text) { unexpected(text); return false; },
    };
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIRMWARE PORT\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[2]);
    return run_program(argc, argv,
        {[port] { return QList<SerialPortEntry>{{port, std::nullopt}}; }, user_who_expects_no_dialog(), engine::run});
}
