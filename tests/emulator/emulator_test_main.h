#pragma once

// main() for a test whose every case needs the emulator: without it the test
// prints the one line that says how to get it and ends as skipped.

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>
#include <cstring>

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

namespace emulator {

// main() for a test whose rows run on the simulated chip, or with
// `-emulator` first on the real ROM ("skipped" without the emulator).
// `makeTest(onEmulator)` gives the test object.
template <typename MakeTest>
int simulatorOrEmulatorMain(int argc, char* argv[], MakeTest makeTest)
{
    const bool onEmulator = argc > 1 && std::strcmp(argv[1], "-emulator") == 0;
    if (onEmulator) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    QCoreApplication app(argc, argv);
    if (onEmulator && !findScript()) {
        std::printf("%s\n", qPrintable(missingLine()));
        return kSkipReturnCode;
    }
    const auto test = makeTest(onEmulator);
    return QTest::qExec(test.get(), argc, argv);
}

} // namespace emulator
