// Log assembly throughput on a mix shaped like verbose engine output:
// many small chunks, carriage-return progress updates, long trace lines and
// terminal escape sequences. Prints MB/s of UTF-8 input.
#include "log_assembler.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Cuts a made-up engine session into tagged chunks, feeds that same list to one LogAssembler round
// after round for about two seconds, and prints the UTF-8 bytes fed per second. The session is
// built and its bytes counted before the clock starts, so neither is in the figure. The assembler
// is kept across rounds, so whatever state it holds carries over from one to the next.
struct Chunk {
    LogTag tag;
    QString text;
};

// Splits `text` into pieces of 1..max_piece characters, as a stream writer might.
void add_in_pieces(std::vector<Chunk>& out, const QString& text, LogTag tag, std::mt19937& rng, int max_piece)
{
    std::uniform_int_distribution<int> piece(1, max_piece);
    for (qsizetype at = 0; at < text.size();) {
        // The last piece is cut to what is left: 20 characters with draws of 16 and 9 give pieces
        // of 16 and 4. A draw is at least 1, so the loop ends.
        const qsizetype n = std::min<qsizetype>(piece(rng), text.size() - at);
        out.push_back({tag, text.mid(at, n)});
        at += n;
    }
}

// Every random cut and trace byte comes from the one generator, so adding, removing or reordering
// a draw changes all the chunks after it and makes figures hard to compare with earlier ones.
std::vector<Chunk> realistic_session(std::mt19937& rng)
{
    std::vector<Chunk> chunks;
    const QString esc = QStringLiteral("\x1b");
    add_in_pieces(chunks,
        QStringLiteral("esptool v5.0.0\nSerial port /dev/ttyUSB0:\nConnecting....\nConnected to ESP32-C3 on /dev/ttyUSB0:\n"
                       "Chip type:          ESP32-C3 (QFN32) (revision v0.4)\nFeatures:           Wi-Fi, BT 5 (LE), Single Core\n"
                       "Crystal frequency:  40MHz\nMAC:                58:cf:79:01:02:03\n\nChanging baud rate to 1500000...\nChanged.\n"),
        LogTag::Out, rng, 16);
    for (int line = 0; line < 200; ++line) {
        // A verbose protocol trace: one long hex line per packet.
        QString trace = QStringLiteral("TRACE +0.%1 Write 1040 bytes: ").arg(line, 3, 10, QChar(u'0'));
        for (int i = 0; i < 520; ++i)
            trace += QStringLiteral("%1").arg(static_cast<int>(rng() & 0xff), 2, 16, QChar(u'0'));
        // A trace is 31 + 1040 + 1 = 1072 characters, so about three in four first draws from
        // 1..4096 keep it whole.
        add_in_pieces(chunks, trace + u'\n', LogTag::Out, rng, 4096);
    }
    // Each update is one chunk that returns to the line's start and erases it, with no newline
    // until the one pushed after the loop. The percentage rounds down: block 39 gives 0, block 40
    // gives 1, the last gives 100.
    for (int block = 0; block < 4096; ++block) {
        const int percent = 100 * (block + 1) / 4096;
        chunks.push_back({LogTag::Out,
            QStringLiteral("\r%1[2KWriting at 0x%2... (%3 %)").arg(esc).arg(0x20000 + block * 1024, 8, 16, QChar(u'0')).arg(percent)});
    }
    chunks.push_back({LogTag::Out, QStringLiteral("\n")});
    add_in_pieces(chunks,
        esc + QStringLiteral("[33mWarning: Deprecated: Command 'write_flash' is deprecated.") + esc + QStringLiteral("[0m\n")
            + QStringLiteral("Wrote 4194304 bytes (1048576 compressed) at 0x00020000 in 28.1 seconds.\nHash of data verified.\n"),
        LogTag::Out, rng, 8);
    add_in_pieces(chunks, QStringLiteral("✘ 烧录失败：Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"), LogTag::Err, rng, 12);
    return chunks;
}

} // namespace

int main()
{
    std::mt19937 rng(20261216);
    const std::vector<Chunk> session = realistic_session(rng);
    qint64 session_bytes = 0;
    for (const Chunk& chunk : session)
        session_bytes += chunk.text.toUtf8().size();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    qint64 bytes = 0;
    qint64 lines = 0;
    int rounds = 0;
    LogAssembler assembler;
    // The time is checked only between rounds, so each counted round is complete. The loop
    // overshoots two seconds by up to a round, hence the elapsed time is read again below.
    while (Clock::now() - start < std::chrono::seconds(2)) {
        for (const Chunk& chunk : session)
            lines += assembler.append(chunk.text, chunk.tag).lines.size();
        bytes += session_bytes;
        ++rounds;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("log assembly: %.1f MB/s (%lld chunks, %.2f MB per round, %d rounds, %lld lines)\n",
        static_cast<double>(bytes) / 1e6 / seconds, static_cast<long long>(session.size()),
        static_cast<double>(session_bytes) / 1e6, rounds, static_cast<long long>(lines));
    return 0;
}
