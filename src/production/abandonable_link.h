#pragma once

#include "link/serial_link.h"

#include <atomic>
#include <memory>

namespace production {

// A board's link that can be given up from another thread: once `abandoned`
// is set, the next use of the line throws the engine's FatalError, so the
// run ends within a fraction of a second instead of writing on.
class AbandonableLink : public engine::SerialLink {
public:
    AbandonableLink(std::unique_ptr<engine::SerialLink> link, const std::atomic<bool>& abandoned);

    QString portName() const override;
    bool isUsbSerialJtag() const override;
    void write(const QByteArray& bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    void discardInput() override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setDtr(bool asserted) override;
    bool setRts(bool asserted) override;
    void pause(std::chrono::milliseconds duration) override;

private:
    void throw_if_abandoned() const;

    std::unique_ptr<engine::SerialLink> _link;
    const std::atomic<bool>& _abandoned;
};

// Opens with `open` and wraps the link as above.
engine::LinkOpener abandonable(engine::LinkOpener open, const std::atomic<bool>& abandoned);

} // namespace production
