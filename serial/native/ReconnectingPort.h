// SPDX-License-Identifier: MIT
// A port that outlives its device, for every backend.
//
// When a transfer finds the device gone (an adapter pulled, a board that
// re-enumerates), the port lets go of it at once, so that another program
// may take it meanwhile, and is away: reads give nothing and writes fail,
// both without touching any device. A read, at most once per
// kRetryInterval, opens the device again the way it was first opened; once
// that works the same port carries on with the new device. A try that runs
// in the background is asked after by every read until it has ended, so
// that the device it opens is in use at once.
//
// Each transfer holds the device it uses, and a device is destroyed (its
// descriptor closed) only when the last transfer using it has ended. So a
// write on one thread never reaches a descriptor that a read on another
// thread closed, or one that the system already gave to something else.
#pragma once

#include "Device.h"
#include "Port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace dashkin::native {

// With the terminal's 50 ms poll, a device that is back is in use within
// 600 ms, a connection's open and the read that takes it up included.
inline constexpr auto kRetryInterval = std::chrono::milliseconds(400);

// What one call of an opener gives.
struct Reopened {
    // Implicit: a plain opener gives a device, or nothing while it cannot.
    Reopened(std::shared_ptr<Device> device = nullptr) : device(std::move(device)) {}

    static Reopened stillTrying()
    {
        Reopened reopened;
        reopened.trying = true;
        return reopened;
    }

    std::shared_ptr<Device> device;
    // No device yet, but a try is still under way: ask again at once.
    bool trying = false;
};

// Opens the device again, with the first open's name and settings.
using DeviceOpener = std::function<Reopened()>;

// An opener for a device whose open may take seconds (a connection across
// the network), so that the reads that look for it never wait: each try
// runs on a thread of its own. A call starts a try and says it is under
// way; later calls say so too until it has ended, then the next call gives
// what it opened, or nothing once when it failed. One try at a time. A
// device that a try opens after the last copy of the opener has gone is
// closed on that thread.
DeviceOpener openInBackground(DeviceOpener open);
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class ReconnectingPort final : public Port {
public:
    ReconnectingPort(std::shared_ptr<Device> device, DeviceOpener reopen,
                     SteadyClock clock = std::chrono::steady_clock::now);

    std::int32_t read(char* buffer, std::int32_t capacity) override;
    std::int32_t write(const char* data, std::int32_t length) override;
    PortStatus status() const override;

private:
    std::shared_ptr<Device> current() const;
    // The device, or a new one when it is away and a try is due.
    std::shared_ptr<Device> currentOrReopened();
    void lost(const std::shared_ptr<Device>& device);

    const DeviceOpener m_Reopen;
    const SteadyClock m_Clock;
    mutable std::mutex m_Mutex;
    // None while away.
    std::shared_ptr<Device> m_Device;
    std::chrono::steady_clock::time_point m_NextTry;
    // A call of m_Reopen runs.
    bool m_Reopening = false;
    // A try in the background has not ended yet.
    bool m_BackgroundTry = false;
};

} // namespace dashkin::native
