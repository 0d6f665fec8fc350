// Runs the real window on an X server (Xvfb in the suite), fills the log with
// each tag, and keeps a PNG of it in the build tree for a person to look at.
#include "app_probe.h"
#include "log_view_style.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

namespace {

int pixels_of_colour(const QImage& image, const QRect& area, QColor colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

} // namespace

class WindowScreenshot : public QObject {
    Q_OBJECT

private slots:
    void real_window_shows_tags_and_chinese_text()
    {
        QVERIFY2(QGuiApplication::platformName() == QStringLiteral("xcb"), "run under xvfb-run on the xcb platform");
        QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(), "no font with Chinese glyphs");

        AppFixture window({usb_port(QStringLiteral("/dev/ttyUSB0"), 0x10C4)});
        App& app = *window.app;
        AppProbe::path_entry(app).setText(QStringLiteral("/home/用户/固件/app v2.bin"));
        AppProbe::log(app, QStringLiteral("> esptool --chip esp32c3 -p /dev/ttyUSB0 -b 1500000 write-flash --flash-mode dio "
                                          "--flash-freq 80m --flash-size 4MB --force 0x20000 /home/用户/固件/app v2.bin"),
            LogTag::Ok);
        AppProbe::append_log(app, QStringLiteral("Serial port /dev/ttyUSB0\nConnecting....\nChip is ESP32-C3 (QFN32) (revision v0.4)\n"),
            LogTag::Out);
        AppProbe::append_log(app, QStringLiteral("Writing at 0x00020000... (5 %)\rWriting at 0x00024000... (45 %)\n"), LogTag::Out);
        AppProbe::append_log(app, QStringLiteral("✘ 烧录失败：Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"),
            LogTag::Err);
        AppProbe::append_log(app, QStringLiteral("提示：串口无法打开（被占用或不存在），请关闭占用程序后重试。\n"), LogTag::Err);
        AppProbe::log(app, QStringLiteral("✔ 烧录完成"), LogTag::Ok);
        AppProbe::running(app) = true;
        AppProbe::refresh_status(app, QStringLiteral("正在烧录 …"));

        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        QTest::qWait(300); // let the X server finish painting before the grab

        const QImage shot = window.root->screen()->grabWindow(window.root->winId()).toImage();
        const QString path = QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("main_window.png"));
        QVERIFY(QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)));
        QVERIFY(shot.save(path));
        qInfo("screenshot: %s", qPrintable(path));

        QCOMPARE(shot.size(), QSize(760, 520));
        QPlainTextEdit& view = AppProbe::log_text(app);
        const QRect log_area(view.viewport()->mapTo(window.root, QPoint(0, 0)), view.viewport()->size());
        QCOMPARE(shot.pixelColor(log_area.bottomLeft() + QPoint(2, -2)).rgb(), LOG_BACKGROUND.rgb());
        for (const LogTag tag : {LogTag::Out, LogTag::Err, LogTag::Ok})
            QVERIFY2(pixels_of_colour(shot, log_area, tag_colour(tag)) > 20, qPrintable(tag_colour(tag).name()));
    }
};

QTEST_MAIN(WindowScreenshot)
#include "window_screenshot.moc"
