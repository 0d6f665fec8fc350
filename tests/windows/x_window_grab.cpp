// Keeps a PNG of one X window as the X server shows it: the Windows window
// under Wine, which no Qt of this build can reach from inside.
// Usage: x_window_grab WINDOW_ID OUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool id_ok = false;
    const WId window = arguments.size() == 3 ? arguments[1].toULongLong(&id_ok, 0) : 0;
    if (!id_ok) {
        std::fprintf(stderr, "usage: x_window_grab WINDOW_ID OUT.png\n");
        return 2;
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(arguments[2])) {
        std::fprintf(stderr, "could not grab window %s into %s\n", qPrintable(arguments[1]), qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
