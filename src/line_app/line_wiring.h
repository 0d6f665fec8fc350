#pragma once

#include "dialogs.h"
#include "port_list.h"
#include "link/serial_link.h"

#include <QString>

#include <functional>

// What the line window is wired to: the real system in the shipped program,
// simulated boards and scripted answers in tests.
struct LineWiring {
    PortEnumerator enumerate_ports;
    engine::LinkOpener open_link;
    Dialogs dialogs;
    // Asks where to keep the record, starting at `current`; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& current)> choose_record_file;
    QString record_path; // the record file at first
};

// The record file offered at first: today's file in the user's documents,
// in a VORKA folder.
QString default_record_path();

// The toolkit's own chooser for the record file.
QString choose_record_file_natively(QWidget* parent, const QString& title, const QString& current);
