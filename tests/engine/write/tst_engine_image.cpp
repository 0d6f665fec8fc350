/*
 * Checks what happens to an image on its way to the flash: loading it from disk, patching its
 * header, padding it to aligned bounds and measuring it against the flash size. The images are
 * built in memory or in a temporary directory, and what the engine prints is caught in a
 * CapturedConsole local to the test, so the tests share no state and can run in any order.
 * Refusals are expected as FatalError with their exact text. Decoding of the chip's efuse words
 * and counting of inflated bytes are checked here too, on fixed input and without a chip.
 */
#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "loader/esp32c3.h"
#include "write/image.h"
#include "write/image_header.h"
#include "write/zlib_stream.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace engine;
using enginetest::CapturedConsole;

namespace {

// An application image: header, one segment of `segmentSize` bytes, padding
// with the checksum byte, and an appended SHA-256 when asked for.
QByteArray appImage(int segmentSize, bool withDigest)
{
    // Layout: a 24-byte header, 8 bytes of segment header (load address, then length), the
    // segment's data, then padding to a multiple of 16.
    QByteArray image(24, '\0');
    image[0] = '\xE9';
    image[1] = 1;
    image[2] = 0;    // qio
    image[3] = 0x20; // 4MB, 40m
    image[23] = withDigest ? 1 : 0;
    // fromRawData borrows the bytes of segmentSize without copying; that holds because the joined
    // result is copied into the image within this statement.
    image += QByteArray::fromHex("0000c03f") + QByteArray::fromRawData(reinterpret_cast<const char*>(&segmentSize), 4);
    image += QByteArray(segmentSize, 'S');
    // Adds 1 to 16 bytes, so a length already on a multiple of 16 still gets a full line. For a
    // segment of 100 bytes: 24 + 8 + 100 = 132, and 12 more make 144.
    image += QByteArray(16 - image.size() % 16, '\0');
    // The digest covers everything before it, including the flag in byte 23, so it has to be
    // appended last.
    if (withDigest)
        image += QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    return image;
}

} // namespace

class TestEngineImage : public QObject {
    Q_OBJECT

private slots:
    void efuseWordsDescribeTheChip();
    void headerPatchedWithDigestRenewed();
    void headerLeftAloneWhenKeepOrNoImage();
    void alignmentPadsFrontAndTail();
    void fitCheck_data();
    void fitCheck();
    void fileNamesAreTakenLiterally();
    void badImageFilesAreFatalAndNamed_data();
    void badImageFilesAreFatalAndNamed();
    void inflateCounterSeesWhatTheRomWill();
};

void TestEngineImage::efuseWordsDescribeTheChip()
{
    esp32c3::EfuseWords words;
    // The address is read from the top: 34:85 from the low half of macHigh, then 18:0c:3a:5e from
    // macLow.
    words.macLow = 0x180C3A5E;
    words.macHigh = 0x00003485;
    words.package = (0u << 21) | (4u << 18) | (1u << 27); // QFN32, minor 4, embedded 4MB
    words.flashVendor = 1;                                // XMC
    words.revision = 0;
    QCOMPARE(esp32c3::macAddress(words), QStringLiteral("34:85:18:0c:3a:5e"));
    QCOMPARE(esp32c3::chipDescription(words), QStringLiteral("ESP32-C3 (QFN32) (revision v0.4)"));
    QCOMPARE(esp32c3::features(words), QStringLiteral("WiFi, BLE, Embedded Flash 4MB (XMC)"));
    // Package 3 changes the chip's name, and the flash bits from 27 up are now clear. The embedded
    // flash then goes from the features although flashVendor is still set.
    words.package = (3u << 21) | (3u << 18);
    // The minor revision is split over two words: bit 23 here counts 8 and the field at bit 18 of
    // the package word gives 3, together 11. Bit 24 gives major 1, hence v1.11.
    words.revision = (1u << 24) | (1u << 23);
    QCOMPARE(esp32c3::chipDescription(words), QStringLiteral("ESP8686 (QFN24) (revision v1.11)"));
    QCOMPARE(esp32c3::features(words), QStringLiteral("WiFi, BLE"));
    QCOMPARE(esp32c3::chipNameForId(9), QStringLiteral("ESP32-S3"));
    QVERIFY(esp32c3::isC3Magic(0x1B31506F));
    QVERIFY(!esp32c3::isC3Magic(0x9));
}

void TestEngineImage::headerPatchedWithDigestRenewed()
{
    QByteArray image = appImage(100, true);
    // A SHA-256 is 32 bytes, and it is the last thing in the image.
    const qsizetype digestAt = image.size() - 32;
    CapturedConsole sinks;
    QVERIFY(patchImageHeader(image, {QStringLiteral("dio"), QStringLiteral("80m"), QStringLiteral("4MB")}, sinks.console()));
    // Byte 2 is the mode, 02 for dio. Byte 3 holds two fields: high nibble 2 for 4MB, low nibble f
    // for 80m.
    QCOMPARE(image.mid(2, 2), QByteArray::fromHex("022f"));
    // Hashed again from the patched bytes: with the old digest left in place the image would no
    // longer match its own hash.
    QCOMPARE(image.mid(digestAt), QCryptographicHash::hash(image.left(digestAt), QCryptographicHash::Sha256));
    QVERIFY(sinks.out.contains(QStringLiteral("Flash params set to 0x022f")));
    QVERIFY(sinks.out.contains(QStringLiteral("SHA digest in image updated")));

    // "keep" leaves its field as it was.
    QByteArray partly = appImage(8, false);
    QVERIFY(patchImageHeader(partly, {QStringLiteral("keep"), QStringLiteral("20m"), QStringLiteral("keep")}, sinks.console()));
    // The mode stays 00 and the size nibble stays 2; 20m changes just the low nibble, so 0x20
    // becomes 0x22.
    QCOMPARE(partly.mid(2, 2), QByteArray::fromHex("0022"));
}

void TestEngineImage::headerLeftAloneWhenKeepOrNoImage()
{
    CapturedConsole sinks;
    QByteArray image = appImage(8, false);
    const QByteArray original = image;
    // The false result tells the caller that the bytes are as they were.
    QVERIFY(!patchImageHeader(image, {QStringLiteral("keep"), QStringLiteral("keep"), QStringLiteral("keep")}, sinks.console()));
    QCOMPARE(image, original);
    QByteArray data(64, 'x');
    // Without 0xE9 as its first byte the data is not taken for an image: it gets a warning and
    // stays untouched, although real settings were asked for.
    QVERIFY(!patchImageHeader(data, {QStringLiteral("dio"), QStringLiteral("80m"), QStringLiteral("4MB")}, sinks.console()));
    QCOMPARE(data, QByteArray(64, 'x'));
    QVERIFY(sinks.err.contains(QStringLiteral("doesn't look like an image file")));
}

void TestEngineImage::alignmentPadsFrontAndTail()
{
    FlashImage image;
    image.address = 0x20010;
    image.data = QByteArray(5, 'a');
    alignImage(image);
    QCOMPARE(image.address, 0x20000u);
    // The address goes down by 0x10 and as many 0xFF bytes go in front, so the data keeps its
    // place in flash. 16 + 5 = 21 bytes then grow by 3 to 24, a multiple of 4. 0xFF is what erased
    // flash reads as.
    QCOMPARE(image.data, QByteArray(0x10, '\xFF') + QByteArray(5, 'a') + QByteArray(3, '\xFF'));
}

void TestEngineImage::fitCheck_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QString>("flashSize");
    QTest::addColumn<bool>("fits");
    constexpr qsizetype fourMiB = 4 * 1024 * 1024;
    // The limit is inclusive: 0x20000 + 0x3E0000 = 0x400000, exactly the size of the flash. The
    // next row adds one byte and must fail.
    QTest::newRow("exactly to the end") << 0x20000u << fourMiB - 0x20000 << QStringLiteral("4MB") << true;
    QTest::newRow("one byte over") << 0x20000u << fourMiB - 0x20000 + 1 << QStringLiteral("4MB") << false;
    // As long as the flash itself, but it starts at 0x20000 and so ends at 0x220000: the address
    // counts as well as the length.
    QTest::newRow("2MB flash") << 0x20000u << qsizetype{2 * 1024 * 1024} << QStringLiteral("2MB") << false;
    QTest::newRow("16MB flash") << 0x20000u << fourMiB << QStringLiteral("16MB") << true;
}

void TestEngineImage::fitCheck()
{
    QFETCH(quint32, address);
    QFETCH(qsizetype, length);
    QFETCH(QString, flashSize);
    QFETCH(bool, fits);
    FlashImage image;
    image.path = QStringLiteral("固件 1.bin");
    image.address = address;
    image.fileLength = length;
    image.data = QByteArray(length, '\0');
    // Padding makes the data longer than the file: 0x3E0001 bytes become 0x3E0004. The message
    // expected below still gives the file's own length.
    alignImage(image);
    try {
        checkFits(image, flashSizeBytes(flashSize));
        // Reached when nothing was thrown, so a missing refusal fails here and a wrong one fails
        // in the handler.
        QVERIFY(fits);
    } catch (const FatalError& error) {
        QVERIFY(!fits);
        QCOMPARE(error.message(), QStringLiteral("File '固件 1.bin' (length %1) at offset 0x00020000 will not fit in %2 "
                                                 "bytes of flash. Change the flash_size argument or flashing address.")
                                      .arg(length)
                                      .arg(flashSizeBytes(flashSize)));
    }
}

// Backslashes are ordinary characters in a file name here, so a name shaped
// like a Windows path shows that nothing splits, unquotes or re-encodes it.
void TestEngineImage::fileNamesAreTakenLiterally()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("C:\\Users\\张 三\\固件 app v2.bin"));
    const QByteArray content = QByteArrayLiteral("\xE9 firmware bytes");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const FlashImage image = loadImage({0x20000, path});
    QCOMPARE(image.path, path);
    // Compares as many bytes as were written, so padding after them would not matter.
    QCOMPARE(image.data.left(content.size()), content);
}

enum class BadFile { Missing, Empty, Directory, Unreadable, Fifo };
// QFETCH passes values through QVariant, which needs the enum known to the meta-type system.
Q_DECLARE_METATYPE(BadFile)

// The system's own wording for an error, as the C library gives it.
QString systemReason(std::errc error)
{
    return QString::fromStdString(std::make_error_code(error).message());
}

// A file this process may not read. Permission bits do not bind an
// administrator, so then a kernel file that only takes writes stands in.
QString unreadableFile(const QTemporaryDir& dir)
{
    // Returns an empty string when neither way gives such a file; the caller then skips the test.
    const QString path = dir.filePath(QStringLiteral("locked 固件.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x", 1) != 1)
        return {};
    file.close();
    file.setPermissions(QFileDevice::Permissions());
    // Opening the file is the real test: a privileged process gets in even with no permission bits
    // set.
    if (!QFile(path).open(QIODevice::ReadOnly))
        return path;
    const QString writeOnly = QStringLiteral("/proc/sys/vm/drop_caches");
    if (QFileInfo(writeOnly).isFile() && !QFile(writeOnly).open(QIODevice::ReadOnly))
        return writeOnly;
    return {};
}

void TestEngineImage::badImageFilesAreFatalAndNamed_data()
{
    QTest::addColumn<BadFile>("kind");
    QTest::addColumn<QString>("reason");
    // The %1 stays open here and is filled in by the test, since the path is not known until the
    // file has been made.
    const QString cannotRead = QStringLiteral("Could not read image file '%1': ");
    QTest::newRow("missing") << BadFile::Missing << cannotRead + systemReason(std::errc::no_such_file_or_directory);
    QTest::newRow("directory") << BadFile::Directory << cannotRead + systemReason(std::errc::is_a_directory);
    QTest::newRow("unreadable") << BadFile::Unreadable << cannotRead + systemReason(std::errc::permission_denied);
    QTest::newRow("fifo, which would block") << BadFile::Fifo << cannotRead + QStringLiteral("not a regular file");
    QTest::newRow("empty") << BadFile::Empty << QStringLiteral("Image file '%1' is empty.");
}

void TestEngineImage::badImageFilesAreFatalAndNamed()
{
    QFETCH(BadFile, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("没有 file.bin"));
    switch (kind) {
    case BadFile::Missing:
        break;
    case BadFile::Empty:
        // The temporary QFile creates the file and closes it at the end of the statement, leaving
        // it with no bytes.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        break;
    case BadFile::Directory:
        QVERIFY(QDir().mkdir(path));
        break;
    case BadFile::Unreadable:
        path = unreadableFile(dir);
        if (path.isEmpty())
            QSKIP("no file here that this process cannot read");
        break;
    case BadFile::Fifo:
#ifdef Q_OS_UNIX
        // Opening a pipe for reading waits for a writer, and there is none here: loadImage has to
        // turn it down without such an open, or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
#else
        QSKIP("named pipes in the file system are a POSIX feature");
#endif
    }
    try {
        loadImage({0x20000, path});
        QFAIL("a bad image file must be a fatal error");
    } catch (const FatalError& error) {
        QCOMPARE(error.message(), reason.arg(path));
    }
}

void TestEngineImage::inflateCounterSeesWhatTheRomWill()
{
    // Half the bytes stay zero and the others get values from 0 to 3, so the stream is much
    // shorter than the data but still spans many chunks.
    QByteArray data(200000, '\0');
    QRandomGenerator generator(3);
    for (qsizetype i = 0; i < data.size(); i += 2)
        data[i] = static_cast<char>(generator.bounded(4));
    const QByteArray compressed = compressLevel9(data);
    InflateCounter counter;
    std::uint64_t total = 0;
    // Feeds the stream in pieces of 0x400 bytes, the last one shorter; sliced() must not be asked
    // for bytes past the end. Each call returns what its piece added, so the sum has to be the
    // full 200000.
    for (qsizetype at = 0; at < compressed.size(); at += 0x400)
        total += counter.feed(QByteArrayView(compressed).sliced(at, std::min<qsizetype>(0x400, compressed.size() - at)));
    QCOMPARE(total, std::uint64_t(data.size()));
}

QTEST_APPLESS_MAIN(TestEngineImage)
#include "tst_engine_image.moc"
