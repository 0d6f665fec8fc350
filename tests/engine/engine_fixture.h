#pragma once

// A simulated chip on a pseudo-terminal and the engine run against it on a
// plain std::thread without an event loop, as the window's worker runs it.

#include "args.h"
#include "base/console.h"
#include "base/errors.h"
#include "engine.h"
#include "esp32c3sim/simulator.h"
#include "write/write_flash.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <thread>

namespace enginetest {

// What the engine wrote, stream by stream.
class Captured {
public:
    engine::OutputStreams streams()
    {
        return {[this](const QString& text) { append(_out, text); }, [this](const QString& text) { append(_err, text); }};
    }
    QString out() const { QMutexLocker lock(&_mutex); return _out; }
    QString err() const { QMutexLocker lock(&_mutex); return _err; }

private:
    void append(QString& stream, const QString& text)
    {
        QMutexLocker lock(&_mutex);
        stream += text;
    }
    mutable QMutex _mutex;
    QString _out;
    QString _err;
};

// How one run ended.
struct Ending {
    enum Kind { Normal, Exit, Fatal, Other } kind = Other;
    QString message;
    int exitStatus = -1;
};

inline Ending runOnThread(const std::function<void()>& body)
{
    Ending ending;
    std::thread thread([&] {
        try {
            body();
            ending.kind = Ending::Normal;
        } catch (const engine::ExitRequest& request) {
            ending.kind = Ending::Exit;
            if (const int* status = std::get_if<int>(&request.status))
                ending.exitStatus = *status;
        } catch (const engine::FatalError& error) {
            ending.kind = Ending::Fatal;
            ending.message = error.message();
        } catch (const std::exception& error) {
            ending.message = QString::fromUtf8(error.what());
        }
    });
    thread.join();
    return ending;
}

inline Ending runEngine(const QStringList& argv, Captured& captured, engine::Verbosity verbosity = engine::Verbosity::Normal)
{
    const engine::OutputStreams streams = captured.streams();
    return runOnThread([&] { engine::run(argv, streams, verbosity); });
}

// The same through a link opener of the test's, e.g. a SimBoard's.
inline Ending runEngineThrough(const engine::LinkOpener& opener, const QStringList& argv, Captured& captured,
    engine::Verbosity verbosity = engine::Verbosity::Normal)
{
    const engine::OutputStreams streams = captured.streams();
    return runOnThread([&] {
        const engine::Console console(streams, verbosity);
        engine::writeFlash(engine::parse_command_line(argv, streams.err), console, opener);
    });
}

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Firmware-like data: repeating text and tables with a little variation.
inline QByteArray compressibleBytes(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray("ESP32-C3 firmware block ") + QByteArray::number(i % 97) + '\0' + QByteArray(12, char(i & 0x3F));
    bytes.truncate(size);
    return bytes;
}

// How a SimChip is set up.
struct SimSetup {
    esp32c3sim::FaultPlan faults;
    bool timing = false;
    // The chip on its own USB port (drive it through a SimBoard with that
    // wiring).
    bool usbSerialJtag = false;
    // One line per command into trace.txt (see trace()).
    bool trace = false;
};

class SimChip {
public:
    explicit SimChip(esp32c3sim::FaultPlan faults = {}, bool timing = false)
        : SimChip(SimSetup{faults, timing, false, false})
    {
    }

    explicit SimChip(const SimSetup& setup)
    {
        esp32c3sim::SimOptions options;
        options.flashFile = _dir.filePath(QStringLiteral("flash.bin")).toStdString();
        options.timing = setup.timing;
        options.faults = setup.faults;
        options.usbSerialJtag = setup.usbSerialJtag;
        if (setup.trace)
            options.traceFile = _dir.filePath(QStringLiteral("trace.txt")).toStdString();
        _sim = std::make_unique<esp32c3sim::Simulator>(std::move(options));
        _sim->start();
    }

    QString port() const { return QString::fromStdString(_sim->devicePath()); }
    esp32c3sim::Simulator& simulator() { return *_sim; }

    QByteArray flash() const
    {
        QFile file(_dir.filePath(QStringLiteral("flash.bin")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes `data` into the test's directory under `name`; returns its path.
    QString writeFile(const QString& name, const QByteArray& data) const
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
        return path;
    }

    QString dir() const { return _dir.path(); }

    // The simulator's trace so far, one line per command; empty unless asked for.
    QString trace() const
    {
        QFile file(_dir.filePath(QStringLiteral("trace.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

private:
    QTemporaryDir _dir;
    std::unique_ptr<esp32c3sim::Simulator> _sim;
};

// The window's fixed command line.
inline QStringList profileLine(const QString& port, const QString& path, const QString& address = QStringLiteral("0x20000"))
{
    return {QStringLiteral("--chip"), QStringLiteral("esp32c3"), QStringLiteral("-p"), port, QStringLiteral("-b"),
        QStringLiteral("1500000"), QStringLiteral("write-flash"), QStringLiteral("--flash-mode"), QStringLiteral("dio"),
        QStringLiteral("--flash-freq"), QStringLiteral("80m"), QStringLiteral("--flash-size"), QStringLiteral("4MB"),
        QStringLiteral("--force"), address, path};
}

// The same through the ROM loader alone, where a test counts the ROM's commands.
inline QStringList romLine(const QString& port, const QString& path, const QString& address = QStringLiteral("0x20000"))
{
    QStringList line = profileLine(port, path, address);
    line.insert(line.indexOf(QStringLiteral("write-flash")), QStringLiteral("--no-stub"));
    return line;
}

// The same writing every byte, with no digests asked first, where a test
// counts the commands of a write.
inline QStringList writingEverything(QStringList line)
{
    line.insert(line.indexOf(QStringLiteral("write-flash")) + 1, QStringLiteral("--no-skip"));
    return line;
}

// True when `image` sits at `address` with erased flash on both sides.
inline bool landedAt(const QByteArray& flash, const QByteArray& image, qsizetype address)
{
    if (flash.mid(address, image.size()) != image)
        return false;
    const QByteArray before = flash.left(address);
    const QByteArray after = flash.mid(address + image.size());
    return before.count('\xFF') == before.size() && after.count('\xFF') == after.size();
}

} // namespace enginetest
