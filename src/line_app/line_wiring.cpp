/*
 * Supplies the record file's dated default path and the save dialog for picking another.
 */
#include "line_wiring.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

QString default_record_path()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the system names no documents location.
    const QString base = documents.isEmpty() ? QDir::homePath() : documents;
    const QString name = QStringLiteral("烧录记录-%1.jsonl").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    // Only composes the path; neither the folder nor the file is created here.
    return QDir(base).filePath(QStringLiteral("VORKA/") + name);
}

QString choose_record_file_natively(QWidget* parent, const QString& title, const QString& current)
{
    // Appended to, never replaced: no overwrite question.
    return QFileDialog::getSaveFileName(parent, title, current, QStringLiteral("JSON Lines (*.jsonl);;所有文件 (*)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
}
