#pragma once

#include "link/serial_link.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace production {

// Listens on a port whose board has finished, for the next board placed on
// the same fixture: its ROM prints "rst:0x1 (POWERON)" at 115200 baud when
// it powers up. Nothing is sent and the modem lines are left alone, so a
// board that stays is neither reset nor written to.
class BannerListener {
public:
    enum class Heard { Nothing, PowerOn, PortGone };

    // Banners in the first `settle` are taken for the finished board's own
    // restart. `on_news` is called (on the listener's thread) once something
    // was heard.
    BannerListener(QString port, engine::LinkOpener open, std::function<void()> on_news,
        std::chrono::milliseconds settle = std::chrono::seconds(1));
    ~BannerListener(); // stops listening and joins
    BannerListener(const BannerListener&) = delete;
    BannerListener& operator=(const BannerListener&) = delete;

    Heard heard() const { return _heard.load(); }

private:
    void listen();
    bool listen_once(const std::chrono::steady_clock::time_point& quiet_until);

    const QString _port;
    const engine::LinkOpener _open;
    const std::function<void()> _on_news;
    const std::chrono::milliseconds _settle;
    std::atomic<bool> _stop{false};
    std::atomic<Heard> _heard{Heard::Nothing};
    std::thread _thread;
};

// Whether `text` holds the ROM's power-on banner line.
bool has_power_on_banner(const QByteArray& text);

} // namespace production
