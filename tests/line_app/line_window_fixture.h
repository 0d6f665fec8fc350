#pragma once

// The line window on simulated boards on a hub, its dialogs scripted, its
// widgets reached by their object names as a person would see them.
#include "board_hub.h"
#include "line_window.h"
#include "scripted_dialogs.h"

#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "engine.h"

struct LineWindowFixture {
    ScriptedDialogs dialogs;
    QString record_to_choose;
    QPointer<QWidget> root = new QWidget;
    LineWindow* window = nullptr;

    LineWindowFixture(BoardHub& hub, const QString& record_path)
    {
        LineWiring wiring{hub.enumerator(), engine::openSerialPort, dialogs.seam(),
            [this](QWidget*, const QString&, const QString&) { return record_to_choose; }, record_path};
        window = new LineWindow(root, std::move(wiring));
        root->show();
    }
    ~LineWindowFixture() { delete root; }
    LineWindowFixture(const LineWindowFixture&) = delete;
    LineWindowFixture& operator=(const LineWindowFixture&) = delete;

    template <typename Widget>
    Widget* child(const QString& name) const
    {
        return root->findChild<Widget*>(name);
    }

    QFrame* tile(const QString& port) const
    {
        for (QFrame* tile : root->findChildren<QFrame*>(QStringLiteral("boardTile")))
            if (tile->property("port").toString() == port)
                return tile;
        return nullptr;
    }
    int tile_count() const { return int(root->findChildren<QFrame*>(QStringLiteral("boardTile")).size()); }

    // A label of the port's tile; empty when there is no tile.
    QString tile_text(const QString& port, const QString& label) const
    {
        const QFrame* found = tile(port);
        const QLabel* text = found ? found->findChild<QLabel*>(label) : nullptr;
        return text ? text->text() : QString();
    }
    QString state(const QString& port) const { return tile_text(port, QStringLiteral("tileState")); }

    QPushButton& button() const { return *child<QPushButton>(QStringLiteral("startStopButton")); }
    QString status() const { return child<QLabel>(QStringLiteral("statusBar"))->text(); }

    void start(const QString& firmware_path)
    {
        child<QLineEdit>(QStringLiteral("firmwarePath"))->setText(firmware_path);
        QTest::mouseClick(&button(), Qt::LeftButton);
    }

    QListWidgetItem* port_item(const QString& port) const
    {
        const auto items = child<QListWidget>(QStringLiteral("portList"))->findItems(port, Qt::MatchExactly);
        return items.isEmpty() ? nullptr : items.first();
    }
};

// The record file's objects, one a line; an object left empty for a line that
// is no JSON object.
inline QList<QJsonObject> record_objects(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> objects;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}
