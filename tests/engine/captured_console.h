#pragma once

#include "base/console.h"

#include <QString>

namespace enginetest {

// A console whose two streams the test reads afterwards.
struct CapturedConsole {
    QString out;
    QString err;
    engine::Console console(engine::Verbosity verbosity = engine::Verbosity::Normal)
    {
        return engine::Console({[this](const QString& t) { out += t; }, [this](const QString& t) { err += t; }}, verbosity);
    }
};

} // namespace enginetest
