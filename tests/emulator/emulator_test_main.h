#pragma once

// main() for a test whose every case needs the emulator: without it the test
// prints the one line that says how to get it and ends as skipped.

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>

#include "emulator.h"

#define EMULATOR_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char* argv[])                                                                   \
    {                                                                                                  \
        QCoreApplication app(argc, argv);                                                              \
        if (!emulator::findScript()) {                                                                 \
            std::printf("%s\n", qPrintable(emulator::missingLine()));                                  \
            return emulator::kSkipReturnCode;                                                          \
        }                                                                                              \
        std::printf("The emulated chip's link: %s\n", emulator::linkName(emulator::linkUnderTest()));   \
        TestObject test;                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                     \
        return QTest::qExec(&test, argc, argv);                                                        \
    }
