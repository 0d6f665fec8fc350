#include "line_session.h"

#include "args.h"
#include "base/errors.h"
#include "flash_profile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The window's fixed profile for every board; the line chooses the ports.
QStringList line_arguments(const QString& firmware_path)
{
    QStringList argv = flash_argument_vector(FLASH_PROFILE, QString(), firmware_path);
    const qsizetype port_option = argv.indexOf(QStringLiteral("-p"));
    argv.remove(port_option, 2);
    return argv;
}

} // namespace

LineSession::LineSession(QObject* parent)
    : QObject(parent)
{
}

LineSession::~LineSession()
{
    if (_line) {
        _line->request_stop();
        _line->request_stop(); // the second abandons the boards still running
    }
    if (_thread.joinable())
        _thread.join();
}

std::optional<QString> LineSession::start(const Setup& setup)
{
    if (running())
        return std::nullopt;
    QString image_text;
    const engine::TextSink collect = [&image_text](const QString& text) { image_text += text; };
    production::BoardJob job;
    job.open_link = setup.open_link;
    try {
        const engine::WriteFlashArgs args = engine::parse_command_line(line_arguments(setup.firmware_path), collect,
            QStringLiteral("vorka-flasher-line"), QStringLiteral("the port list"));
        job.write = engine::BoardWrite(args, engine::Console({collect, collect}, engine::Verbosity::Normal));
    } catch (const engine::FatalError& error) {
        return error.message();
    } catch (const engine::ExitRequest&) {
        return image_text.trimmed();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }

    // A record that cannot be written stops nothing: the window says so.
    _report.reset();
    _record_error.clear();
    if (!setup.record_path.isEmpty()) {
        QDir().mkpath(QFileInfo(setup.record_path).absolutePath());
        _report = std::make_unique<production::BoardReport>(setup.record_path);
        if (!_report->is_open()) {
            _record_error = _report->error();
            _report.reset();
        }
    }

    production::ProductionSetup line_setup;
    line_setup.job = std::move(job);
    line_setup.watch = true;
    line_setup.list_ports = setup.list_ports;
    line_setup.selection = setup.selection;
    line_setup.report = _report.get();
    line_setup.observer = this;
    _output = std::make_unique<production::LineOutput>([](const QString&) {});
    _line = std::make_unique<production::ProductionLine>(std::move(line_setup), *_output);
    _thread = std::thread([this] {
        _line->run();
        QMetaObject::invokeMethod(this, &LineSession::line_done, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void LineSession::stop()
{
    if (_line)
        _line->request_stop();
}

void LineSession::change_selection(const PortSelection& selection)
{
    if (_line)
        _line->change_selection(selection);
}

void LineSession::line_done()
{
    if (_thread.joinable())
        _thread.join();
    _line.reset();
    _output.reset();
    _report.reset();
    emit finished();
}

void LineSession::board_found(const QString& port)
{
    emit board_found_here(port);
}

void LineSession::board_connected(const QString& port, const QString& mac)
{
    emit board_connected_here(port, mac);
}

void LineSession::board_writing(const QString& port, int percent)
{
    emit board_writing_here(port, percent);
}

void LineSession::board_verifying(const QString& port)
{
    emit board_verifying_here(port);
}

void LineSession::board_ended(const QString& port, const production::BoardResult& result)
{
    emit board_ended_here(port, result);
}

void LineSession::board_unplugged(const QString& port)
{
    emit board_unplugged_here(port);
}

void LineSession::engine_text(const QString& port, const QString& text, bool error)
{
    emit engine_text_here(port, text, error);
}

void LineSession::record_failed(const QString& port, const QString& reason)
{
    emit record_failed_here(port, reason);
}
