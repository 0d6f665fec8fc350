#include "stop_signals.h"

#include <QtGlobal>

#include <chrono>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#include <pthread.h>
#endif

namespace cli {

namespace {

constexpr std::chrono::milliseconds kLook{200};

#ifdef Q_OS_WIN
// The console's handler runs on a thread the system starts and takes no
// context: it counts the events for the watcher to pick up.
std::atomic<int> console_events{0};

BOOL WINAPI count_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Closing the console ends the process once this returns, within about
    // five seconds: it counts as two stops, so the running boards are
    // abandoned at once and their records written meanwhile.
    console_events.fetch_add(event == CTRL_CLOSE_EVENT ? 2 : 1);
    if (event == CTRL_CLOSE_EVENT)
        Sleep(4500);
    return TRUE;
}

// QuickEdit's selection freezes a console program's output until it is
// cleared: off while the line runs, as console tools do, and back after.
DWORD console_mode_before = 0;
bool console_mode_changed = false;

void start_collecting()
{
    SetConsoleCtrlHandler(count_console_event, TRUE);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(input, &console_mode_before))
        console_mode_changed = SetConsoleMode(input, (console_mode_before & ~ENABLE_QUICK_EDIT_MODE) | ENABLE_EXTENDED_FLAGS) != 0;
}

void stop_collecting()
{
    if (console_mode_changed)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), console_mode_before);
    SetConsoleCtrlHandler(count_console_event, FALSE);
}

// Whether a stop arrived within one look.
bool stop_arrived()
{
    if (console_events.load() > 0) {
        console_events.fetch_sub(1);
        return true;
    }
    Sleep(static_cast<DWORD>(kLook.count()));
    return false;
}
#else
sigset_t stop_set()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void start_collecting()
{
    const sigset_t signals = stop_set();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Output piped into a program that quit (`| head`) must not kill the
    // line mid-write: a failed write is no reason to leave boards half done.
    std::signal(SIGPIPE, SIG_IGN);
}

void stop_collecting() {}

bool stop_arrived()
{
    const sigset_t signals = stop_set();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kLook);
    const timespec look{static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(kLook - seconds).count())};
    return sigtimedwait(&signals, nullptr, &look) > 0;
}
#endif

} // namespace

StopSignals::StopSignals(std::function<void()> on_stop)
    : _on_stop(std::move(on_stop))
{
    start_collecting();
    _watcher = std::thread([this] { watch(); });
}

StopSignals::~StopSignals()
{
    _done.store(true);
    _watcher.join();
    stop_collecting();
}

void StopSignals::watch()
{
    while (!_done.load()) {
        if (stop_arrived())
            _on_stop();
    }
}

} // namespace cli
