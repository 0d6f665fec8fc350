// Which parts of an image the planner writes, against a flash held in memory:
// each row sets up the flash, the image and where it goes, and names the
// ranges to write and how many digests the chip was asked for.

#include "write/write_plan.h"

#include <QCryptographicHash>
#include <QtTest>

#include <vector>

using engine::WritePlan;
using engine::WriteRange;

Q_DECLARE_METATYPE(std::vector<WriteRange>)

namespace {

constexpr std::uint32_t kFlashSize = 0x400000;
constexpr int kKiB = 1024;

// 131 is odd, so each aligned run of 256 bytes takes every value once, and the shift term moves
// the pattern on every 512 bytes so that neighbouring sectors differ. Seeds 1 and 2 differ by 7 at
// every offset.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

struct Edit {
    std::uint32_t offset; // from the image's start
    std::uint32_t size;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Edit>)

class TestWritePlan : public QObject {
    Q_OBJECT

private slots:
    // Offsets in `edits` and `expected` count from the image's start, not from the start of flash.
    void plans_data()
    {
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<std::vector<Edit>>("edits"); // bytes the flash holds differently
        QTest::addColumn<int>("oldTail");             // bytes of an older, longer image past this one
        QTest::addColumn<std::vector<WriteRange>>("expected");
        QTest::addColumn<int>("digests");

        const int mib = 1024 * kKiB;
        QTest::newRow("unchanged: one digest per 64 KB, nothing written")
            << 0x20000u << mib << std::vector<Edit>{} << 0 << std::vector<WriteRange>{} << 16;
        // 0x53010 lies in the sixth 64 KB region, whose 16 sectors are each asked about on top of
        // the 16 regions.
        QTest::newRow("one byte changed: only its sector")
            << 0x20000u << mib << std::vector<Edit>{{0x53010, 1}} << 0 << std::vector<WriteRange>{{0x53000, 0x1000}} << 16 + 16;
        QTest::newRow("two sectors apart in one region: two ranges")
            << 0x20000u << mib << std::vector<Edit>{{0x41000, 4}, {0x4A000, 4}} << 0
            << std::vector<WriteRange>{{0x41000, 0x1000}, {0x4A000, 0x1000}} << 16 + 16;
        QTest::newRow("neighbouring sectors: one range")
            << 0x20000u << mib << std::vector<Edit>{{0x41000, 4}, {0x42FF0, 4}} << 0 << std::vector<WriteRange>{{0x41000, 0x2000}} << 16 + 16;
        // The edit ends one region and begins the next. Regions 0 and 1 match, 2 and 3 do not, and
        // two bad ones in a row end the asking: 4 digests, then 0x20000 to 0x100000 is written.
        QTest::newRow("a change across two regions: the rest is written unchecked")
            << 0x20000u << mib << std::vector<Edit>{{0x2FFF0, 0x20}} << 0 << std::vector<WriteRange>{{0x20000, 0xE0000}} << 4;
        QTest::newRow("everything changed: two digests, one range")
            << 0x20000u << mib << std::vector<Edit>{{0, static_cast<std::uint32_t>(mib)}} << 0 << std::vector<WriteRange>{{0, 0x100000}} << 2;
        // No region follows to differ as well, so the lone bad one is split into its sectors.
        QTest::newRow("last region changed: its sectors are checked")
            << 0x20000u << mib << std::vector<Edit>{{0xFFFF0, 0x10}} << 0 << std::vector<WriteRange>{{0xFF000, 0x1000}} << 16 + 16;
        // From 0x23000 the first region is only 0xD000 long, up to 0x30000; then come a full one
        // and 0x3000 more, which makes 3. The edit is in the first sector of the full one.
        QTest::newRow("start off the 64 KB grid: regions follow the flash's grid")
            << 0x23000u << 0x20000 << std::vector<Edit>{{0xD000, 4}} << 0 << std::vector<WriteRange>{{0xD000, 0x1000}} << 3 + 16;
        // The image's own bytes all match; only a digest that runs on past 0x10404 can notice the
        // tail. The last region is a single sector, so no further digest is asked for.
        QTest::newRow("image ends inside a sector, tail of an older image there: the last sector again")
            << 0x20000u << 0x10404 << std::vector<Edit>{} << 0x100 << std::vector<WriteRange>{{0x10000, 0x404}} << 2;
        QTest::newRow("image ends inside a sector, tail erased: nothing")
            << 0x20000u << 0x10404 << std::vector<Edit>{} << 0 << std::vector<WriteRange>{} << 2;
        QTest::newRow("smaller than a sector, unchanged")
            << 0x8000u << 100 << std::vector<Edit>{} << 0 << std::vector<WriteRange>{} << 1;
        QTest::newRow("smaller than a sector, changed")
            << 0x8000u << 100 << std::vector<Edit>{{96, 4}} << 0 << std::vector<WriteRange>{{0, 100}} << 1;
        QTest::newRow("erased flash, image of 0xFF bytes: nothing")
            << 0x20000u << -0x8000 << std::vector<Edit>{} << 0 << std::vector<WriteRange>{} << 1;
    }

    void plans()
    {
        QFETCH(std::uint32_t, address);
        QFETCH(int, imageSize);
        QFETCH(std::vector<Edit>, edits);
        QFETCH(int, oldTail);
        QFETCH(std::vector<WriteRange>, expected);
        QFETCH(int, digests);

        // A negative size: an image of that many 0xFF bytes on erased flash.
        const bool erasedImage = imageSize < 0;
        const QByteArray image = erasedImage ? QByteArray(-imageSize, '\xFF') : pattern(imageSize, 1);
        QByteArray flash(kFlashSize, '\xFF');
        // The flash begins with an exact copy of the image; the tail and the edits then spoil it.
        // Replacing equal lengths keeps the flash its size.
        flash.replace(address, image.size(), image);
        const QByteArray older = pattern(oldTail, 2);
        flash.replace(address + image.size(), older.size(), older);
        for (const Edit& edit : edits) {
            // Inverting a byte makes it differ from the image whatever its value.
            for (std::uint32_t i = 0; i < edit.size; ++i)
                flash[address + edit.offset + i] = static_cast<char>(~flash[address + edit.offset + i]);
        }

        int asked = 0;
        // Plays the chip: the digest is taken over the flash as it is now, as MD5 in hex, and each
        // request is counted.
        const WritePlan plan = engine::planWrite(image, address, [&](std::uint32_t at, std::uint32_t size) {
            ++asked;
            return QCryptographicHash::hash(QByteArrayView(flash).sliced(at, size), QCryptographicHash::Md5).toHex();
        });

        QCOMPARE(plan.ranges, expected);
        QCOMPARE(asked, digests);
        std::uint32_t written = 0;
        for (const WriteRange& range : plan.ranges)
            written += range.size;
        // Ranges stop at the image's end and leave out padding, so the two sums meet: 0x10404 less
        // a range of 0x404 skips 0x10000.
        QCOMPARE(plan.skippedBytes, static_cast<std::uint32_t>(image.size()) - written);

        // Writing the planned ranges over that flash leaves it as a full write would.
        QByteArray full = flash;
        full.replace(address, image.size(), image);
        // Erasing clears whole 4 KB sectors, so a full write leaves 0xFF up to the next boundary:
        // an end of 0x30404 rounds up to 0x31000.
        const std::uint32_t paddedEnd = (address + static_cast<std::uint32_t>(image.size()) + 0xFFF) & ~0xFFFu;
        for (std::uint32_t at = address + static_cast<std::uint32_t>(image.size()); at < paddedEnd; ++at)
            full[at] = '\xFF';
        for (const WriteRange& range : plan.ranges) {
            flash.replace(address + range.offset, range.size, image.mid(range.offset, range.size));
            const std::uint32_t erasedEnd = (address + range.offset + range.size + 0xFFF) & ~0xFFFu;
            for (std::uint32_t at = address + range.offset + range.size; at < erasedEnd; ++at)
                flash[at] = '\xFF';
        }
        // Compares the whole flash, so an old tail left outside the plan would show here.
        QCOMPARE(flash, full);
    }
};

QTEST_GUILESS_MAIN(TestWritePlan)
#include "tst_write_plan.moc"
