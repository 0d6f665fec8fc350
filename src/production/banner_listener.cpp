#include "banner_listener.h"

#include "base/errors.h"

namespace production {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLook = 300ms;
// A port that will not open (another program holds it) is tried again.
constexpr auto kReopen = 1s;
constexpr qsizetype kKept = 64;

} // namespace

bool has_power_on_banner(const QByteArray& text)
{
    return text.contains("rst:0x1 (POWERON)");
}

BannerListener::BannerListener(QString port, engine::LinkOpener open, std::function<void()> on_news, std::chrono::milliseconds settle)
    : _port(std::move(port))
    , _open(std::move(open))
    , _on_news(std::move(on_news))
    , _settle(settle)
{
    _thread = std::thread([this] { listen(); });
}

BannerListener::~BannerListener()
{
    _stop.store(true);
    _thread.join();
}

void BannerListener::listen()
{
    const Clock::time_point quiet_until = Clock::now() + _settle;
    while (!_stop.load()) {
        if (listen_once(quiet_until)) {
            _on_news();
            return;
        }
        for (auto waited = 0ms; waited < kReopen && !_stop.load(); waited += kLook)
            std::this_thread::sleep_for(kLook);
    }
}

// True once something was heard; false when the port could not be opened.
bool BannerListener::listen_once(const Clock::time_point& quiet_until)
{
    std::unique_ptr<engine::SerialLink> link;
    try {
        link = _open(_port);
    } catch (const engine::FatalError&) {
        return false;
    }
    QByteArray recent;
    try {
        while (!_stop.load()) {
            recent += link->read(kLook);
            if (Clock::now() < quiet_until) {
                recent.clear();
                continue;
            }
            if (has_power_on_banner(recent)) {
                _heard.store(Heard::PowerOn);
                return true;
            }
            recent = recent.right(kKept);
        }
    } catch (const engine::FatalError&) {
        // Once open, a port fails when its device goes away.
        _heard.store(Heard::PortGone);
        return true;
    }
    return false;
}

} // namespace production
