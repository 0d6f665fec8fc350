/*
 * Pins down the fixed flash settings and the argument list built from them for the flashing tool.
 * One test reads the constants field by field; the other is table-driven, each row carrying a
 * profile, port, path and expected list, and Qt Test runs argument_vector once per row. The
 * expected lists are spelled out in full order, so moving an element fails the test just as
 * changing one does.
 */
#include "flash_profile.h"

#include <QTest>

// Lets a profile travel through a test column, which stores its values by metatype; addColumn and
// QFETCH below depend on it.
Q_DECLARE_METATYPE(FlashProfile)

class TestFlashProfile : public QObject {
    Q_OBJECT

private slots:
    void profile_constants()
    {
        QCOMPARE(FLASH_PROFILE.chip, QStringLiteral("esp32c3"));
        QCOMPARE(FLASH_PROFILE.baud, QStringLiteral("1500000"));
        QCOMPARE(FLASH_PROFILE.flash_mode, QStringLiteral("dio"));
        QCOMPARE(FLASH_PROFILE.flash_freq, QStringLiteral("80m"));
        QCOMPARE(FLASH_PROFILE.flash_size, QStringLiteral("4MB"));
        QCOMPARE(FLASH_PROFILE.flash_addr, QStringLiteral("0x20000"));
        QVERIFY(FLASH_PROFILE.force);
    }

    void argument_vector_data()
    {
        QTest::addColumn<FlashProfile>("profile");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expected");

        // These 13 elements fit COM3 and the fixed settings; --force, address and path bring them
        // to 16. Rows with another port or profile write out their whole list.
        const QStringList head{"--chip", "esp32c3", "-p", "COM3", "-b", "1500000", "write-flash", "--flash-mode", "dio",
            "--flash-freq", "80m", "--flash-size", "4MB"};
        QTest::newRow("the fixed profile, 16 elements")
            << FLASH_PROFILE << "COM3" << "C:/fw/app.bin" << head + QStringList{"--force", "0x20000", "C:/fw/app.bin"};
        // Only the ends are trimmed: the blanks in "my fw/app v2.bin" neither split the path nor
        // add quotes.
        QTest::newRow("blanks inside the path stay one element; white space around both goes")
            << FLASH_PROFILE << " \tCOM3 \n" << "\t /home/用户/my fw/app v2.bin \r\n"
            << head + QStringList{"--force", "0x20000", "/home/用户/my fw/app v2.bin"};
        QTest::newRow("a Windows path with backslashes, blanks and Chinese stays one element")
            << FLASH_PROFILE << "COM10" << "C:\\Users\\张 三\\固件\\app v2.bin"
            << QStringList{"--chip", "esp32c3", "-p", "COM10", "-b", "1500000", "write-flash", "--flash-mode", "dio",
                   "--flash-freq", "80m", "--flash-size", "4MB", "--force", "0x20000", "C:\\Users\\张 三\\固件\\app v2.bin"};
        // Clearing force drops one element and leaves no empty string in its place: 13 + 2 = 15.
        FlashProfile unforced = FLASH_PROFILE;
        unforced.force = false;
        QTest::newRow("without force, 15 elements")
            << unforced << "COM3" << "app.bin" << head + QStringList{"0x20000", "app.bin"};
        const FlashProfile other{"esp32s3", "921600", "qio", "40m", "8MB", "0x10000", true};
        QTest::newRow("the profile is data")
            << other << "/dev/ttyACM0" << "a.bin"
            << QStringList{"--chip", "esp32s3", "-p", "/dev/ttyACM0", "-b", "921600", "write-flash", "--flash-mode", "qio",
                   "--flash-freq", "40m", "--flash-size", "8MB", "--force", "0x10000", "a.bin"};
    }

    void argument_vector()
    {
        QFETCH(FlashProfile, profile);
        QFETCH(QString, port);
        QFETCH(QString, path);
        QFETCH(QStringList, expected);
        const QStringList argv = flash_argument_vector(profile, port, path);
        QCOMPARE(argv, expected);
        QCOMPARE(argv.size(), profile.force ? 16 : 15);
    }
};

QTEST_GUILESS_MAIN(TestFlashProfile)
#include "tst_flash_profile.moc"
