#include "esptool_worker.h"

#include "base/errors.h"
#include "stream_capture.h"

#include <QString>

#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace {

const QString EXIT_STATUS_TEXT = QStringLiteral("命令异常退出，退出码 ");
constexpr int STATUS_OF_NON_INTEGER_EXIT = 1;
constexpr int ENGINE_FAILED = -1;

FlashOutcome exit_with_status(int status)
{
    if (status == 0)
        return {};
    return {status, EXIT_STATUS_TEXT + QString::number(status)};
}

FlashOutcome outcome_of(const engine::ExitRequest& request)
{
    if (std::holds_alternative<std::monostate>(request.status))
        return {};
    if (const int* status = std::get_if<int>(&request.status))
        return exit_with_status(*status);
    return exit_with_status(STATUS_OF_NON_INTEGER_EXIT);
}

// The readable name of an exception's dynamic type, for "kind: text".
QString kind_name(const std::type_info* type)
{
    if (!type)
        return QStringLiteral("UnknownError");
#if __has_include(<cxxabi.h>)
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(type->name());
}

// The type of the exception being handled, where the runtime can tell.
const std::type_info* current_exception_type()
{
#if __has_include(<cxxabi.h>)
    return abi::__cxa_current_exception_type();
#else
    return nullptr;
#endif
}

FlashOutcome other_failure(const QString& kind, const QString& text)
{
    return {ENGINE_FAILED, kind + QStringLiteral(": ") + text};
}

} // namespace

EsptoolWorker::EsptoolWorker(QList<QStringList> argv_list_, std::shared_ptr<FlashEventQueue> sink_, EngineEntry engine)
    : argv_list(std::move(argv_list_))
    , sink(std::move(sink_))
    , _engine(std::move(engine))
{
}

void EsptoolWorker::start() const
{
    std::thread([worker = *this] { worker.run(); }).detach();
}

void EsptoolWorker::run() const
{
    // The engine writes only to these two; the process's own streams stay untouched.
    auto out = std::make_shared<StreamCapture>(sink, QStringLiteral("out"));
    auto err = std::make_shared<StreamCapture>(sink, QStringLiteral("err"));
    const engine::OutputStreams streams{
        [out](const QString& text) { out->write(text); },
        [err](const QString& text) { err->write(text); },
    };

    FlashOutcome outcome;
    try {
        for (const QStringList& argv : argv_list)
            _engine(argv, streams, engine::Verbosity::Verbose);
    } catch (const engine::ExitRequest& request) {
        outcome = outcome_of(request);
    } catch (const engine::FatalError& error) {
        outcome = {ENGINE_FAILED, error.message()};
    } catch (const std::exception& error) {
        outcome = other_failure(kind_name(&typeid(error)), QString::fromUtf8(error.what()));
    } catch (...) {
        outcome = other_failure(kind_name(current_exception_type()), QStringLiteral("no description"));
    }
    sink->put({QStringLiteral("done"), outcome});
}
