#pragma once

// One simulated board in a process of its own (esp32c3-sim), with a MAC of
// its own: the line flashes a chip once, whatever ports it shows up on. Its
// CPU time is not the measured program's.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    SimProcess(const QString& flash_path, int number)
        : _flash_path(flash_path)
    {
        const QString mac = QStringLiteral("34:85:18:00:00:%1").arg(number, 2, 16, QLatin1Char('0'));
        _process.start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--flash"), flash_path, QStringLiteral("--mac"), mac});
        if (_process.waitForReadyRead(10000))
            _port = QString::fromUtf8(_process.readLine()).trimmed();
    }
    ~SimProcess()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const QString& port() const { return _port; }
    QByteArray flash(qint64 offset, qint64 size) const
    {
        QFile file(_flash_path);
        return file.open(QIODevice::ReadOnly) && file.seek(offset) ? file.read(size) : QByteArray();
    }

private:
    QString _flash_path;
    QProcess _process;
    QString _port;
};
