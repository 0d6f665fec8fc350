/*
 * Checks how an image's bytes and the chip's security state together decide the form it is written
 * in: compressed, plain, or encrypted by the chip. The helpers build both sides in memory, so no
 * chip is needed. routeImage() gives back the form and whether an MD5 of the flash can be compared
 * afterwards, prints notes and warnings to the console it is given, and throws FatalError where a
 * write would be useless. Recognising app images and signature blocks is tested first, as the
 * choice of route rests on it.
 */
#include "base/console.h"
#include "base/errors.h"
#include "captured_console.h"
#include "write/image_header.h"
#include "write/image_route.h"

#include <QCryptographicHash>
#include <QTest>

using namespace engine;
using enginetest::CapturedConsole;

namespace {

// An application image with one segment, the checksum line, an optional
// appended SHA-256 and an optional signature block at the next 4 KB.
QByteArray appImage(int segmentSize, bool withDigest, bool signedImage)
{
    QByteArray image(24, '\0');
    image[0] = '\xE9';
    image[1] = 1;
    image[23] = withDigest ? 1 : 0;
    image += QByteArray::fromHex("0000c03f") + protocol::words({static_cast<std::uint32_t>(segmentSize)});
    image += QByteArray(segmentSize, 'S');
    // Adds 1 to 16 bytes, a full line when the length is already a multiple of 16: 0x2020 becomes
    // 0x2030.
    image += QByteArray(16 - image.size() % 16, '\0');
    if (withDigest)
        image += QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    if (signedImage) {
        // The outer remainder keeps an image that already ends on a 4 KB bound from getting 4 KB
        // more. An image of 144 bytes is filled up to 0x1000.
        image += QByteArray((0x1000 - image.size() % 0x1000) % 0x1000, '\xFF');
        // The two marker bytes and 0x4FE filler bytes make a block of 0x500 bytes.
        image += QByteArray::fromHex("e702") + QByteArray(0x4FE, '\x11');
    }
    return image;
}

FlashImage flashImage(const QByteArray& bytes, std::uint32_t address = 0x10000)
{
    FlashImage image;
    image.path = QStringLiteral("app.bin");
    image.address = address;
    // Equal to the data's length, meaning that no padding was put in front.
    image.fileLength = bytes.size();
    image.data = bytes;
    return image;
}

// Left out, manualOff means that it is not known whether the chip can still encrypt what it is
// sent; true means it is known that it cannot.
SecurityInfo security(std::uint32_t flags, std::uint8_t cryptCount, std::optional<bool> manualOff = std::nullopt)
{
    SecurityInfo info;
    info.flags = flags;
    info.cryptCount = cryptCount;
    info.chipId = 5;
    info.manualEncryptDisabled = manualOff;
    return info;
}

} // namespace

Q_DECLARE_METATYPE(engine::SecurityInfo)

class TestImageRoute : public QObject {
    Q_OBJECT

private slots:
    void appImagesAndSignaturesAreRecognised();
    void signedImageHeaderLeftAlone();
    void routeFollowsTheChip_data();
    void routeFollowsTheChip();
    void plainAppRefusedWhereTheChipWillNotEncrypt();
};

void TestImageRoute::appImagesAndSignaturesAreRecognised()
{
    QVERIFY(isAppImage(appImage(100, false, false)));
    QVERIFY(!hasSignatureBlock(appImage(100, false, false)));
    QVERIFY(hasSignatureBlock(appImage(100, false, true)));
    // A longer image: it ends at 0x1250 with its digest, so the block must be found at 0x2000.
    QVERIFY(hasSignatureBlock(appImage(0x1200, true, true)));
    QByteArray tooShort = appImage(100, false, false);
    // Byte 28 is the low byte of the segment length, after 24 bytes of header and 4 of load
    // address. It turns 100 into 127, and 32 + 127 = 159 runs past the image's 144 bytes.
    tooShort[28] = '\x7F'; // a segment longer than the data
    QVERIFY(!isAppImage(tooShort));
    QByteArray ciphertext = appImage(100, false, false);
    ciphertext[0] = '\x3A';
    QVERIFY(!isAppImage(ciphertext));
    // The right first byte is not enough: 16 bytes cannot hold the 24-byte header.
    QVERIFY(!isAppImage(QByteArray(16, '\xE9')));
}

// Patching a signed image's header would break its signature: left as it is.
void TestImageRoute::signedImageHeaderLeftAlone()
{
    QByteArray signedImage = appImage(0x100, true, true);
    const QByteArray original = signedImage;
    CapturedConsole sinks;
    QVERIFY(!patchImageHeader(signedImage, {QStringLiteral("dio"), QStringLiteral("80m"), QStringLiteral("4MB")}, sinks.console()));
    QCOMPARE(signedImage, original);
    QVERIFY(sinks.err.contains(QStringLiteral("signed")));
    // The same image without the block is patched, so it is the signature that held the first one
    // back.
    QByteArray unsignedImage = appImage(0x100, true, false);
    QVERIFY(patchImageHeader(unsignedImage, {QStringLiteral("dio"), QStringLiteral("80m"), QStringLiteral("4MB")}, sinks.console()));
}

void TestImageRoute::routeFollowsTheChip_data()
{
    QTest::addColumn<SecurityInfo>("chip");
    QTest::addColumn<bool>("plainApp");
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("md5Comparable");
    QTest::addColumn<QString>("says");
    // The forms go through the table as int, which needs no meta-type of its own.
    const int compressed = static_cast<int>(ImageRoute::Form::Compressed);
    const int plain = static_cast<int>(ImageRoute::Form::Plain);
    const int encrypted = static_cast<int>(ImageRoute::Form::ChipEncrypted);
    QTest::newRow("nothing on") << security(0, 0) << true << compressed << true << QString();
    // Flag 4 is Secure Download Mode: the image goes uncompressed and no MD5 is compared.
    QTest::newRow("Secure Download Mode") << security(4, 0) << true << plain << false << QString();
    // What the chip encrypts ends up in flash as other bytes than those sent, so an MD5 of the
    // image could not match.
    QTest::newRow("encryption, plain app") << security(0, 1, false) << true << encrypted << false << QStringLiteral("the chip encrypts it");
    // Ciphertext is stored as it is sent, so it can go compressed and its MD5 can be compared,
    // even where the chip will not encrypt.
    QTest::newRow("encryption, encrypted already") << security(0, 1, true) << false << compressed << true
                                                   << QStringLiteral("taken as already encrypted");
    // An odd number of set bits turns encryption on: 1 has one, 3 has two. With encryption off,
    // the plain app goes through although manual encryption is disabled.
    QTest::newRow("encryption count 3 is off") << security(0, 3, true) << true << compressed << true << QString();
    // Here it is not known whether manual encryption is disabled, and that alone is no ground to
    // refuse.
    QTest::newRow("Secure Download Mode and encryption") << security(4, 1) << true << encrypted << false
                                                         << QStringLiteral("the chip encrypts it");
    QTest::newRow("Secure Download Mode, encrypted already") << security(4, 1) << false << plain << false
                                                             << QStringLiteral("taken as already encrypted");
}

void TestImageRoute::routeFollowsTheChip()
{
    QFETCH(SecurityInfo, chip);
    QFETCH(bool, plainApp);
    QFETCH(int, form);
    QFETCH(bool, md5Comparable);
    QFETCH(QString, says);
    QByteArray bytes = appImage(0x2000, false, true);
    // Without 0xE9 in front the bytes no longer pass for an app image, which is how an image
    // encrypted beforehand looks.
    if (!plainApp)
        bytes[0] = '\x5C';
    CapturedConsole sinks;
    const ImageRoute route = routeImage(flashImage(bytes), chip, sinks.console());
    QCOMPARE(static_cast<int>(route.form), form);
    QCOMPARE(route.md5Comparable, md5Comparable);
    // Needed beside the next check: an empty text is contained in any output, so this line is what
    // holds the quiet rows to printing nothing.
    QCOMPARE(sinks.out.isEmpty(), says.isEmpty());
    QVERIFY(sinks.out.contains(says));
    QVERIFY(sinks.err.isEmpty());
}

// Known off before the write (BLOCK0 read): refused, whatever --force says,
// with what would work. An unsigned image on a Secure Boot chip is a
// warning only; a signed one says nothing.
void TestImageRoute::plainAppRefusedWhereTheChipWillNotEncrypt()
{
    CapturedConsole sinks;
    try {
        routeImage(flashImage(appImage(0x2000, false, false)), security(0, 1, true), sinks.console());
        QFAIL("a plain app image must be refused");
    } catch (const FatalError& error) {
        QVERIFY(error.message().contains(QStringLiteral("Nothing was written")));
        QVERIFY(error.message().contains(QStringLiteral("encrypted with this chip's flash key")));
    }
    CapturedConsole unsignedSinks;
    // Flag 1 is Secure Boot. Encryption is off, so the route is still the compressed one, and the
    // missing signature is just reported.
    const ImageRoute route = routeImage(flashImage(appImage(0x2000, false, false)), security(1, 0), unsignedSinks.console());
    QCOMPARE(route.form, ImageRoute::Form::Compressed);
    QVERIFY(unsignedSinks.err.contains(QStringLiteral("no signature block")));
    CapturedConsole signedSinks;
    routeImage(flashImage(appImage(0x2000, false, true)), security(1, 0), signedSinks.console());
    QVERIFY(signedSinks.err.isEmpty());
    // An image that starts inside a sector: the 0xFF put in front is not
    // the file's.
    FlashImage unaligned = flashImage(QByteArray(0x100, '\xFF') + appImage(0x2000, false, false), 0x10000);
    // The data is now 0x100 bytes longer than the file, which tells where the file's own bytes
    // start. Judged by its first byte, 0xFF, the image would pass for already encrypted and go out
    // compressed, without the chip encrypting it.
    unaligned.fileLength -= 0x100;
    CapturedConsole unalignedSinks;
    QCOMPARE(routeImage(unaligned, security(0, 1, false), unalignedSinks.console()).form, ImageRoute::Form::ChipEncrypted);
}

QTEST_GUILESS_MAIN(TestImageRoute)
#include "tst_image_route.moc"
