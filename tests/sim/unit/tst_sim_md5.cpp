// The simulator's own MD5 against RFC 1321's vectors and Qt's implementation.

#include <QCryptographicHash>
#include <QtTest>

#include <cmath>
#include <random>

#include "esp32c3sim/flash/md5.h"

using esp32c3sim::Md5;

// Checks the MD5 class in two ways: the one-call form against published digests, and the
// incremental form (update repeatedly, then finish) against Qt's result for the same bytes. Both
// tests are table-driven, with a _data slot supplying the rows.
class Md5Test : public QObject {
    Q_OBJECT

private slots:
    void rfcVectors_data();
    void rfcVectors();
    void chunkedUpdatesMatchQt_data();
    void chunkedUpdatesMatchQt();
};

void Md5Test::rfcVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("80 digits")
        << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << "57edf4a22be3c955ac49da2e2107b67a";
}

void Md5Test::rfcVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                 static_cast<std::size_t>(input.size()));
    // The comparison is on text, so toHex has to give lower-case digits like those in the table.
    QCOMPARE(QString::fromStdString(esp32c3sim::toHex(Md5::of(bytes))), digest);
}

// Sizes around the 64-byte block and the 56-byte padding boundary, fed in
// uneven pieces so the buffering between updates is exercised.
void Md5Test::chunkedUpdatesMatchQt_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("piece");
    // Ten sizes by four piece lengths make 40 rows. Where the piece is at least as long as the
    // data, the whole input goes in with one update.
    for (int size : {55, 56, 57, 63, 64, 65, 119, 120, 1000, 70000})
        for (int piece : {1, 7, 64, 4096})
            QTest::addRow("%d bytes in %d-byte pieces", size, piece) << size << piece;
}

void Md5Test::chunkedUpdatesMatchQt()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    // Seeding with the size makes the data repeatable, and identical for all piece lengths of that
    // size.
    std::mt19937 random(static_cast<unsigned>(size));
    QByteArray data(size, 0);
    for (char& c : data)
        c = static_cast<char>(random());

    Md5 md5;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    for (int at = 0; at < size; at += piece)
        md5.update(std::span(bytes + at, static_cast<std::size_t>(std::min(piece, size - at))));
    const auto digest = md5.finish();
    // Compares the 16 raw digest bytes, leaving toHex out of this test.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(digest.data()), 16),
             QCryptographicHash::hash(data, QCryptographicHash::Md5));
}

QTEST_GUILESS_MAIN(Md5Test)
#include "tst_sim_md5.moc"
