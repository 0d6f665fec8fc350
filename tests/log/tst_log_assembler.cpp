/*
 * Checks how tool output arriving in arbitrary chunks becomes tagged log lines, a progress
 * percentage and a kept partial line. The append and flush rows each feed their chunks in order to
 * one fresh LogAssembler, so the state carried from one append to the next is part of what is
 * tested. complete_line is a static call for one whole line and is checked apart from that state.
 * The flush tests cover the end of a stream, where text without a line end must come out once and
 * then be forgotten.
 */
#include "log_assembler.h"

#include <QTest>

using Chunk = std::pair<LogTag, QString>;
using Chunks = QList<Chunk>;
using Lines = QList<LogLine>;

// Also makes Lines usable as a test column, since Qt derives a list's metatype from that of its
// element.
Q_DECLARE_METATYPE(LogLine)

namespace {

Chunk out(const QString& text) { return {LogTag::Out, text}; }
Chunk err(const QString& text) { return {LogTag::Err, text}; }
// Mind the order: a LogLine is text then tag, while a Chunk is tag then text.
LogLine out_line(const QString& text) { return {text, LogTag::Out}; }
LogLine err_line(const QString& text) { return {text, LogTag::Err}; }

// Stands for an update without a percentage in the plain int column; markers hold bare digits, so
// no real value is negative.
constexpr int NO_PERCENT = -1;
const QString ESC = QStringLiteral("\x1b");

} // namespace

class TestLogAssembler : public QObject {
    Q_OBJECT

private slots:
    void chunks_become_lines_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("pending");

        QTest::newRow("line end in its own chunk")
            << Chunks{out("Connecting..."), out("\n")} << Lines{out_line("Connecting...")} << NO_PERCENT << "";
        // A fragment holding a marker counts as progress and is not kept, so pending stays empty
        // although no line end has come.
        QTest::newRow("unended marker only moves percentage")
            << Chunks{out("Writing at 0x00020000... (5 %)")} << Lines{} << 5 << "";
        // With the fragment gone, the lone line end closes an empty line, which is not logged. The
        // 5 is still the one from the first chunk.
        QTest::newRow("line end after dropped marker fragment is an empty line, dropped")
            << Chunks{out("Writing at 0x00020000... (5 %)"), out("\n")} << Lines{} << 5 << "";
        QTest::newRow("ended marker line is logged and moves percentage")
            << Chunks{out("Writing at 0x00020000... (5 %)\n")} << Lines{out_line("Writing at 0x00020000... (5 %)")}
            << 5 << "";
        // Only the reported number is capped; the logged text keeps its 100 %.
        QTest::newRow("100 is capped at 99") << Chunks{out("done (100 %)\n")} << Lines{out_line("done (100 %)")} << 99 << "";
        // The digits must fill the space between the parenthesis and the percent sign: 1000 is not
        // shortened to a three-digit value.
        QTest::newRow("four digits is no marker") << Chunks{out("(1000 %)\n")} << Lines{out_line("(1000 %)")} << NO_PERCENT << "";
        QTest::newRow("blank after paren is no marker") << Chunks{out("( 42 %)\n")} << Lines{out_line("( 42 %)")} << NO_PERCENT << "";
        QTest::newRow("no blank before percent") << Chunks{out("(42%)\n")} << Lines{out_line("(42%)")} << 42 << "";
        QTest::newRow("tab before percent") << Chunks{out("(7\t%)\n")} << Lines{out_line("(7\t%)")} << 7 << "";
        QTest::newRow("first marker of a line counts")
            << Chunks{out("(12 %) then (34 %)\n")} << Lines{out_line("(12 %) then (34 %)")} << 12 << "";
        QTest::newRow("last marker across lines wins")
            << Chunks{out("a (10 %)\nb (20 %)\n")} << Lines{out_line("a (10 %)"), out_line("b (20 %)")} << 20 << "";
        QTest::newRow("carriage return overwrites") << Chunks{out("foo\rbar\n")} << Lines{out_line("bar")} << NO_PERCENT << "";
        // A line keeps what follows its last carriage return, here nothing, so it is dropped as
        // empty. Text with CRLF line ends therefore has to be converted before append, or its
        // lines vanish.
        QTest::newRow("line ending in carriage return logs nothing") << Chunks{out("abc\r\n")} << Lines{} << NO_PERCENT << "";
        QTest::newRow("partial line kept, then completed")
            << Chunks{out("one\ntwo\nthr")} << Lines{out_line("one"), out_line("two")} << NO_PERCENT << "thr";
        QTest::newRow("partial line completed by a later chunk")
            << Chunks{out("one\ntwo\nthr"), out("ee\n")} << Lines{out_line("one"), out_line("two"), out_line("three")}
            << NO_PERCENT << "";
        QTest::newRow("fragment with carriage return dropped")
            << Chunks{out("line\npart\r")} << Lines{out_line("line")} << NO_PERCENT << "";
        // Only the third chunk has a line end, so the first two leave no line behind. The last
        // marker, 100, gives 99.
        QTest::newRow("progress updated in place")
            << Chunks{out("\rWriting (10 %)"), out("\rWriting (20 %)"), out("\rWriting (100 %)\n")}
            << Lines{out_line("Writing (100 %)")} << 99 << "";
        // The 30 stands before the carriage return, so it counts as overwritten. "next" is not
        // kept either: an unended fragment with a carriage return is dropped whole.
        QTest::newRow("marker hidden behind a carriage return is not read")
            << Chunks{out("Writing (30 %)\rnext")} << Lines{} << NO_PERCENT << "";
        QTest::newRow("chunk of only an escape sequence changes nothing")
            << Chunks{out("abc"), out(ESC + "[0m")} << Lines{} << NO_PERCENT << "abc";
        // Sequences are removed from each chunk before it is joined to the partial line. Neither
        // half matches alone, and the joined line is not searched again.
        QTest::newRow("escape sequence split over chunks stays as text")
            << Chunks{out("abc" + ESC + "["), out("0mdef\n")} << Lines{out_line("abc" + ESC + "[0mdef")} << NO_PERCENT << "";
        // A line has one tag, that of the chunk completing it, even when most of its text came
        // under another.
        QTest::newRow("err chunk completing an out line gives an err line")
            << Chunks{out("Hash of data"), err(" verified.\n")} << Lines{err_line("Hash of data verified.")} << NO_PERCENT << "";
        QTest::newRow("several lines with colour sequences")
            << Chunks{err(ESC + "[31mA fatal error" + ESC + "[0m\n" + ESC + "[1;33mWarning" + ESC + "[0m\nrest" + ESC + "[?25l")}
            << Lines{err_line("A fatal error"), err_line("Warning")} << NO_PERCENT << "rest";
        QTest::newRow("chinese text passes unchanged")
            << Chunks{out("串口 ✔ 完成\n")} << Lines{out_line("串口 ✔ 完成")} << NO_PERCENT << "";
    }

    void chunks_become_lines()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Lines, lines);
        QFETCH(int, percent);
        QFETCH(QString, pending);

        LogAssembler assembler;
        Lines logged;
        int last_percent = NO_PERCENT;
        for (const auto& [tag, text] : chunks) {
            const LogUpdate update = assembler.append(text, tag);
            logged += update.lines;
            // An update without a marker must not erase an earlier value: after a 5 and then a
            // bare line end, the result is still 5.
            if (update.percent)
                last_percent = *update.percent;
        }
        QCOMPARE(logged, lines);
        QCOMPARE(last_percent, percent);
        QCOMPARE(assembler.pending(), pending);
    }

    void complete_line_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<int>("percent");

        QTest::newRow("plain") << "> esptool --chip esp32c3" << Lines{{"> esptool --chip esp32c3", LogTag::Ok}} << NO_PERCENT;
        QTest::newRow("after last carriage return") << "a\rb\rc" << Lines{{"c", LogTag::Ok}} << NO_PERCENT;
        QTest::newRow("empty is dropped") << "" << Lines{} << NO_PERCENT;
        // Cutting at the carriage return comes before the marker search, so the 50 is lost along
        // with its text.
        QTest::newRow("empty after carriage return is dropped") << "x (50 %)\r" << Lines{} << NO_PERCENT;
        QTest::newRow("marker") << "x (50 %)" << Lines{{"x (50 %)", LogTag::Ok}} << 50;
    }

    void complete_line()
    {
        QFETCH(QString, line);
        QFETCH(Lines, lines);
        QFETCH(int, percent);

        const LogUpdate update = LogAssembler::complete_line(line, LogTag::Ok);
        QCOMPARE(update.lines, lines);
        QCOMPARE(update.percent.value_or(NO_PERCENT), percent);
    }

    void complete_line_leaves_partial_line_alone()
    {
        LogAssembler assembler;
        assembler.append(u"pending", LogTag::Out);
        // Called between the two halves of a line: if it touched the partial line, "pending" and "
        // text" would no longer join below.
        LogAssembler::complete_line(u"✔ 烧录完成", LogTag::Ok);
        QCOMPARE(assembler.pending(), QStringLiteral("pending"));
        const LogUpdate update = assembler.append(u" text\n", LogTag::Out);
        QCOMPARE(update.lines, (Lines{out_line("pending text")}));
    }

    void flush_pending_ends_the_partial_line_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Lines>("flushed");

        QTest::newRow("nothing pending") << Chunks{out("done\n")} << Lines{};
        QTest::newRow("partial line in its tag") << Chunks{err("one\nusage: esptool")} << Lines{err_line("usage: esptool")};
        // The empty chunk comes last but adds no text, so the line keeps Err from "data" and does
        // not go back to Out.
        QTest::newRow("tag of the chunk that added last")
            << Chunks{out("Hash of "), err("data"), out("")} << Lines{err_line("Hash of data")};
        QTest::newRow("escape sequences already gone")
            << Chunks{out(ESC + "[0mLeaving" + ESC + "[K...")} << Lines{out_line("Leaving...")};
        QTest::newRow("dropped progress fragment leaves nothing") << Chunks{out("(5 %)")} << Lines{};
    }

    void flush_pending_ends_the_partial_line()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Lines, flushed);

        LogAssembler assembler;
        for (const auto& [tag, text] : chunks)
            assembler.append(text, tag);
        QCOMPARE(assembler.flush_pending().lines, flushed);
        QCOMPARE(assembler.pending(), QString());
        // A second flush yields nothing, so the partial line cannot be logged twice. The append
        // after it shows that no old text or tag leaks into the next line: "next" comes out alone,
        // as Out, even after an Err fragment.
        QVERIFY(assembler.flush_pending().lines.isEmpty());
        QCOMPARE(assembler.append(u"next\n", LogTag::Out).lines, (Lines{out_line("next")}));
    }
};

QTEST_APPLESS_MAIN(TestLogAssembler)
#include "tst_log_assembler.moc"
