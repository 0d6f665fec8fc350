#pragma once

// Runs a driver of the real program as a separate process and collects what it said.
#include <QProcess>
#include <QTest>

namespace program_process {

constexpr int START_LIMIT_MS = 60000;
constexpr int END_LIMIT_MS = 10000;

// Sanitizer and toolkit reports that must never appear on the error stream.
inline void expect_no_reports(const QByteArray& errors)
{
    for (const char* report : {"Sanitizer", "runtime error", "QThread: Destroyed"})
        QVERIFY2(!errors.contains(report), errors.constData());
}

// Runs `program` until it says it is closing during a flash, then gives it a
// bounded time to end: status 0, no crash, no hang, no sanitizer report.
inline void expect_prompt_clean_end(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));

    QByteArray said;
    while (!said.contains("closing during flash") && process.state() == QProcess::Running
           && process.waitForReadyRead(START_LIMIT_MS))
        said += process.readAllStandardOutput();
    QVERIFY2(said.contains("closing during flash"), (said + process.readAllStandardError()).constData());

    const bool ended = process.waitForFinished(END_LIMIT_MS);
    if (!ended)
        process.kill();
    said += process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(ended, "the program did not end after the close");
    QVERIFY2(said.contains("asked: 烧录仍在进行"), said.constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, (said + errors).constData());
    expect_no_reports(errors);
}

} // namespace program_process
