/*
 * Runs a chip session either on the calling thread or on a background thread it owns, and forwards
 * status queries and board events to that session. The session exists from construction to
 * destruction, so events and queries can reach it before and after serving. One mutex guards the
 * thread handle and another the error text, so reading the error never waits for a join.
 */
#include "esp32c3sim/simulator.h"

#include <exception>
#include <utility>

#include "esp32c3sim/chip_session.h"

namespace esp32c3sim {

Simulator::Simulator(SimOptions options)
    : session_(std::make_unique<ChipSession>(std::move(options)))
{
}

Simulator::~Simulator()
{
    stop();
}

const std::string& Simulator::devicePath() const
{
    return session_->devicePath();
}

void Simulator::run()
{
    session_->serve();
}

void Simulator::start()
{
    std::lock_guard lock(threadMutex_);
    // A thread that has finished serving stays joinable until stop() joins it, so a second call
    // does nothing even then.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        // An exception leaving a thread's function would end the whole process, so its text is
        // kept for backgroundError() instead.
        try {
            session_->serve();
        } catch (const std::exception& error) {
            std::lock_guard errorLock(errorMutex_);
            backgroundError_ = error.what();
        }
    });
}

// Every caller waits for serving to end; the thread is joined under the lock,
// so a second caller finds it joined already.
void Simulator::stop()
{
    // Serving is told to end before the join; the other way round, the join would wait on a loop
    // nobody had asked to finish.
    session_->stop();
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Simulator::serving() const
{
    return session_->serving();
}

bool Simulator::lineDropped() const
{
    return session_->lineDropped();
}

std::uint32_t Simulator::currentBaud() const
{
    return session_->currentBaud();
}

void Simulator::resetFromUsb()
{
    session_->events().reset(ResetCause::UsbReset);
}

void Simulator::resetFromEnPin()
{
    session_->events().reset(ResetCause::PowerOn);
}

void Simulator::pullBoard()
{
    session_->events().pull();
}

void Simulator::placeNewBoard(const std::array<std::uint8_t, 6>& mac)
{
    session_->events().placeNewBoard(mac);
}

std::string Simulator::backgroundError() const
{
    std::lock_guard lock(errorMutex_);
    return backgroundError_;
}

} // namespace esp32c3sim
