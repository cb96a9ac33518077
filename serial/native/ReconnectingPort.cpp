// SPDX-License-Identifier: MIT
#include "ReconnectingPort.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace dashkin::native {

namespace {

// Shared by the opener and its tries, each of which may outlive the other.
struct Tries {
    std::mutex mutex;
    bool running = false;
    // The last try ended without a device, and no call has said so yet.
    bool failed = false;
    bool abandoned = false;
    std::shared_ptr<Device> opened;
};

// Held by every copy of an opener: the last copy to go abandons the tries.
struct TriesOwner {
    explicit TriesOwner(std::shared_ptr<Tries> tries) : tries(std::move(tries)) {}
    ~TriesOwner()
    {
        std::shared_ptr<Device> unused;
        const std::lock_guard lock(tries->mutex);
        tries->abandoned = true;
        // Closed when this ends, outside the lock.
        unused = std::move(tries->opened);
    }
    TriesOwner(const TriesOwner&) = delete;
    TriesOwner& operator=(const TriesOwner&) = delete;

    const std::shared_ptr<Tries> tries;
};

} // namespace

DeviceOpener openInBackground(DeviceOpener open)
{
    const auto owner = std::make_shared<TriesOwner>(std::make_shared<Tries>());
    return [owner, open = std::move(open)]() -> Reopened {
        const auto& tries = owner->tries;
        {
            const std::lock_guard lock(tries->mutex);
            if (tries->running) {
                return Reopened::stillTrying();
            }
            if (tries->opened || std::exchange(tries->failed, false)) {
                return std::move(tries->opened);
            }
            tries->running = true;
        }
        try {
            std::thread([tries, open] {
                auto device = open().device;
                const std::lock_guard lock(tries->mutex);
                tries->running = false;
                tries->failed = !device;
                if (!tries->abandoned) {
                    tries->opened = std::move(device);
                }
                // An abandoned device closes here, once the lock is let go:
                // it was made before the lock.
            }).detach();
        } catch (const std::system_error&) {
            const std::lock_guard lock(tries->mutex);
            tries->running = false;
            return {};
        }
        return Reopened::stillTrying();
    };
}

ReconnectingPort::ReconnectingPort(std::shared_ptr<Device> device, DeviceOpener reopen, SteadyClock clock)
    : m_Reopen(std::move(reopen)), m_Clock(std::move(clock)), m_Device(std::move(device))
{
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] std::int32_t ReconnectingPort::read(char* buffer, std::int32_t capacity)
{
    const auto device = currentOrReopened();
    if (!device) {
        return 0;
    }
    const Transfer done = device->read(buffer, capacity);
    if (done.gone) {
        lost(device);
    }
    return done.count;
}

std::int32_t ReconnectingPort::write(const char* data, std::int32_t length)
{
    // Only reads look for the device again: the terminal reads 20 times a
    // second anyway, and a write has nowhere to wait for it.
    const auto device = current();
    if (!device) {
        return -1;
    }
    const Transfer done = device->write(data, length);
    if (done.gone) {
        lost(device);
    }
    return done.count;
}

[[gnu::hot]] PortStatus ReconnectingPort::status() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Device ? PortStatus::Open : PortStatus::Away;
}

[[gnu::hot]] std::shared_ptr<Device> ReconnectingPort::current() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Device;
}

[[gnu::hot]] std::shared_ptr<Device> ReconnectingPort::currentOrReopened()
{
    std::optional<std::chrono::steady_clock::time_point> tryStarts;
    {
        const std::lock_guard lock(m_Mutex);
        if (m_Device || m_Reopening) {
            return m_Device;
        }
        // A call while a try runs in the background only asks after it.
        if (!m_BackgroundTry) {
            tryStarts = m_Clock();
            if (*tryStarts < m_NextTry) {
                return m_Device;
            }
        }
        m_Reopening = true;
    }
    // Outside the lock, so that writes meanwhile still fail at once; only
    // one try runs at a time, and only a try installs a device.
    auto reopened = m_Reopen();
    const std::lock_guard lock(m_Mutex);
    m_Reopening = false;
    // An interval from the start of each try, however long it runs: a local
    // open runs in this call, a connection's in the background.
    if (tryStarts) {
        m_NextTry = *tryStarts + kRetryInterval;
    }
    m_BackgroundTry = reopened.trying;
    m_Device = std::move(reopened.device);
    return m_Device;
}

void ReconnectingPort::lost(const std::shared_ptr<Device>& device)
{
    const std::lock_guard lock(m_Mutex);
    // A read and a write may both find the device gone; the first lets go.
    if (m_Device != device) {
        return;
    }
    m_Device.reset();
    m_NextTry = m_Clock() + kRetryInterval;
    // Under the lock, so that no try to open the device again can begin
    // before this open has let go of it.
    device->letGo();
}

} // namespace dashkin::native
