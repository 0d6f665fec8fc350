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

#include "../e2e/sim_chip.h"
#include "engine.h"

namespace {

// Pixels drawn in `colour` over the log's background, the edges a font
// smooths included: each must lie on the blend from the background towards
// the colour, at least halfway along it. Counting exact colours alone made the
// check depend on how thin the machine's fonts draw.
int pixels_of_colour(const QImage& image, const QRect& area, QColor colour)
{
    const QColor background = LOG_BACKGROUND;
    const double dr = colour.red() - background.red();
    const double dg = colour.green() - background.green();
    const double db = colour.blue() - background.blue();
    const double span = dr * dr + dg * dg + db * db;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double pr = pixel.red() - background.red();
            const double pg = pixel.green() - background.green();
            const double pb = pixel.blue() - background.blue();
            const double along = (pr * dr + pg * dg + pb * db) / span;
            const double er = pr - along * dr, eg = pg - along * dg, eb = pb - along * db;
            count += along >= 0.5 && along <= 1.05 && er * er + eg * eg + eb * eb <= 12.0 * 12.0;
        }
    return count;
}

// Grabs the window as the X server shows it and keeps it as `name` in the
// build tree; an empty image when it could not be kept.
QImage keep_screenshot(QWidget& root, const QString& name)
{
    QTest::qWait(300); // let the X server finish painting before the grab
    const QImage shot = root.screen()->grabWindow(root.winId()).toImage();
    const QString path = QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(name);
    if (!QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)) || !shot.save(path))
        return {};
    qInfo("screenshot: %s", qPrintable(path));
    return shot;
}

QRect log_area_in(QWidget& root, App& app)
{
    QPlainTextEdit& view = AppProbe::log_text(app);
    return {view.viewport()->mapTo(&root, QPoint(0, 0)), view.viewport()->size()};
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

        const QImage shot = keep_screenshot(*window.root, QStringLiteral("main_window.png"));
        QCOMPARE(shot.size(), QSize(760, 520));
        const QRect log_area = log_area_in(*window.root, app);
        QCOMPARE(shot.pixelColor(log_area.bottomLeft() + QPoint(2, -2)).rgb(), LOG_BACKGROUND.rgb());
        for (const LogTag tag : {LogTag::Out, LogTag::Err, LogTag::Ok})
            QVERIFY2(pixels_of_colour(shot, log_area, tag_colour(tag)) > 20, qPrintable(tag_colour(tag).name()));
    }

    void real_window_after_a_successful_flash()
    {
        SimChip chip;
        const QString firmware = chip.write_file(QStringLiteral("app.bin"), test_image(128 * 1024));
        AppFixture window({legacy_port(chip.port())}, engine::run);
        App& app = *window.app;
        window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.root));
        AppProbe::path_entry(app).setText(firmware);
        QTest::mouseClick(&AppProbe::start_btn(app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!AppProbe::running(app), 60000);
        QCOMPARE(AppProbe::status_bar(app).text(), QStringLiteral("烧录完成 ✔    串口: ") + chip.port());

        const QImage shot = keep_screenshot(*window.root, QStringLiteral("main_window_after_flash.png"));
        QCOMPARE(shot.size(), QSize(760, 520));
        const QRect log_area = log_area_in(*window.root, app);
        // The success line in green under the engine's output in the plain colour.
        QVERIFY(pixels_of_colour(shot, log_area, tag_colour(LogTag::Ok)) > 40);
        QVERIFY(pixels_of_colour(shot, log_area, tag_colour(LogTag::Out)) > 40);
    }
};

QTEST_MAIN(WindowScreenshot)
#include "window_screenshot.moc"
