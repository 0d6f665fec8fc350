#include "abandonable_link.h"

#include "base/errors.h"

#include <algorithm>

namespace production {

namespace {

// How long a wait for the chip goes on before the flag is looked at again.
constexpr std::chrono::milliseconds kLook{100};

} // namespace

AbandonableLink::AbandonableLink(std::unique_ptr<engine::SerialLink> link, const std::atomic<bool>& abandoned)
    : _link(std::move(link))
    , _abandoned(abandoned)
{
}

void AbandonableLink::throw_if_abandoned() const
{
    if (_abandoned.load())
        throw engine::FatalError(QStringLiteral("Abandoned at the second stop request; the flash may hold a partial image."));
}

QString AbandonableLink::portName() const
{
    return _link->portName();
}

bool AbandonableLink::isUsbSerialJtag() const
{
    return _link->isUsbSerialJtag();
}

void AbandonableLink::write(const QByteArray& bytes)
{
    throw_if_abandoned();
    _link->write(bytes);
}

QByteArray AbandonableLink::read(std::chrono::milliseconds timeout)
{
    // The wait goes in slices, so that giving up does not wait for a long
    // reply time (an MD5 of the whole flash) to run out.
    for (;;) {
        throw_if_abandoned();
        const std::chrono::milliseconds slice = std::min(timeout, kLook);
        QByteArray bytes = _link->read(slice);
        timeout -= slice;
        if (!bytes.isEmpty() || timeout <= std::chrono::milliseconds::zero())
            return bytes;
    }
}

void AbandonableLink::discardInput()
{
    _link->discardInput();
}

bool AbandonableLink::setBaudRate(std::uint32_t baud)
{
    throw_if_abandoned();
    return _link->setBaudRate(baud);
}

bool AbandonableLink::setDtr(bool asserted)
{
    return _link->setDtr(asserted);
}

bool AbandonableLink::setRts(bool asserted)
{
    return _link->setRts(asserted);
}

void AbandonableLink::pause(std::chrono::milliseconds duration)
{
    throw_if_abandoned();
    _link->pause(duration);
}

engine::LinkOpener abandonable(engine::LinkOpener open, const std::atomic<bool>& abandoned)
{
    return [open = std::move(open), &abandoned](const QString& port) -> std::unique_ptr<engine::SerialLink> {
        return std::make_unique<AbandonableLink>(open(port), abandoned);
    };
}

} // namespace production
