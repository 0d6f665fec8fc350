/*
 * Supplies the three dialog calls from Qt's modal file chooser and message boxes; the lambdas hold
 * no state.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

Dialogs Dialogs::native()
{
    return Dialogs{
        [](QWidget* parent, const QString& title, const QString& filters) {
            return QFileDialog::getOpenFileName(parent, title, QString(), filters);
        },
        [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        },
        [](QWidget* parent, const QString& title, const QString& text) {
            // Anything but Yes, such as dismissing the box, counts as no, so _on_close leaves the
            // window open.
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::Yes;
        },
    };
}
