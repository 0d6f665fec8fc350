/*
 * Stands in for the user at the file, warning and question dialogs. A test sets the answers first,
 * lets the App call the functions from seam(), then reads the call counts and the last texts
 * shown.
 */
#pragma once

#include "dialogs.h"

#include <QString>

// Dialog answers scripted by the test, and a record of what was asked.
struct ScriptedDialogs {
    QString file_to_choose;
    bool answer_yes = false;

    int open_file_calls = 0;
    QString open_file_title;
    QString open_file_filters;
    int question_calls = 0;
    QString question_title;
    QString question_text;
    int warning_calls = 0;
    QString warning_title;
    QString warning_text;

    // The callbacks hold a pointer to this object, so it must outlive them and stay in place.
    // Answers are read at call time and may be changed between calls.
    Dialogs seam()
    {
        return Dialogs{
            [this](QWidget*, const QString& title, const QString& filters) {
                ++open_file_calls;
                open_file_title = title;
                open_file_filters = filters;
                return file_to_choose;
            },
            [this](QWidget*, const QString& title, const QString& text) {
                ++warning_calls;
                warning_title = title;
                warning_text = text;
            },
            [this](QWidget*, const QString& title, const QString& text) {
                ++question_calls;
                question_title = title;
                question_text = text;
                return answer_yes;
            },
        };
    }
};
