#include "write/deflate_stream.h"
#include "write/zlib_stream.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

using namespace engine;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Instruction-like words from a small table with fresh words between: about
// half its size at level 9, and slow to compress, as firmware is.
QByteArray firmwareLike(qsizetype size)
{
    QRandomGenerator generator(5);
    quint32 table[16];
    generator.fillRange(table);
    QByteArray bytes;
    while (bytes.size() < size) {
        const quint32 word = generator.bounded(4) == 0 ? generator.generate() : table[generator.bounded(16)];
        bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    bytes.truncate(size);
    return bytes;
}

} // namespace

class TestDeflateStream : public QObject {
    Q_OBJECT

private slots:
    void givesTheOneShotLevel9Bytes_data();
    void givesTheOneShotLevel9Bytes();
    void stopsWhenDroppedMidStream();
};

void TestDeflateStream::givesTheOneShotLevel9Bytes_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<qsizetype>("piece");
    QTest::newRow("one byte") << QByteArray(1, 'x') << qsizetype(0x1800);
    QTest::newRow("random, ROM blocks") << randomBytes(300000, 1) << qsizetype(0x1800);
    QTest::newRow("random, flasher blocks") << randomBytes(300000, 2) << qsizetype(0x8000);
    QTest::newRow("firmware-like, odd pieces") << firmwareLike(700000) << qsizetype(1000);
    QTest::newRow("erased flash, a few bytes of stream") << QByteArray(0x200000, '\xFF') << qsizetype(0x8000);
}

// Read piece by piece while the compressor runs, the stream is byte for byte
// what zlib makes of the whole at once, and ends where it ends.
void TestDeflateStream::givesTheOneShotLevel9Bytes()
{
    QFETCH(QByteArray, source);
    QFETCH(qsizetype, piece);
    const QByteArray expected = compressLevel9(source);
    QVERIFY(expected.size() <= level9Bound(source.size()));

    DeflateStream stream(source);
    QByteArray read;
    for (QByteArray next; !(next = stream.read(read.size(), piece)).isEmpty();) {
        QVERIFY(next.size() == piece || read.size() + next.size() == expected.size());
        read += next;
    }
    QCOMPARE(read, expected);
    QCOMPARE(stream.waitForSize(), expected.size());
    QVERIFY(stream.read(expected.size() + piece, piece).isEmpty());
}

// Streams dropped after their first block (a failed write, a stopped run):
// what they gave is the stream's start, and dropping them ends their
// compressors (sanitizer builds see a thread left behind or racing).
void TestDeflateStream::stopsWhenDroppedMidStream()
{
    const QByteArray source = firmwareLike(0x400000);
    const QByteArray start = compressLevel9(source).first(0x8000);
    std::vector<std::unique_ptr<DeflateStream>> streams;
    for (int i = 0; i < 3; ++i)
        streams.push_back(std::make_unique<DeflateStream>(source));
    QCOMPARE(streams.front()->read(0, 0x8000), start);
    streams.clear();
    DeflateStream unread(source);
}

QTEST_GUILESS_MAIN(TestDeflateStream)
#include "tst_deflate_stream.moc"
