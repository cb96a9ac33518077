// SPDX-License-Identifier: MIT
// A port that outlives its device, for every backend.
//
// When a transfer finds the device gone (an adapter pulled, a board that
// re-enumerates), the port lets go of it at once, so that another program
// may take it meanwhile, and is away: reads give nothing and writes fail,
// both without touching any device. A read, at most once per
// kRetryInterval, opens the device again the way it was first opened; once
// that works the same port carries on with the new device.
//
// Each transfer holds the device it uses, and a device is destroyed (its
// descriptor closed) only when the last transfer using it has ended. So a
// write on one thread never reaches a descriptor that a read on another
// thread closed, or one that the system already gave to something else.
#pragma once

#include "Port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace dashkin::native {

inline constexpr auto kRetryInterval = std::chrono::milliseconds(500);

// What one transfer on a device did.
struct Transfer {
    // As Port::read and Port::write give it.
    std::int32_t count = 0;
    // The device has gone for good: only opening it again can bring it back.
    bool gone = false;
};

// One open of a device. Its destructor releases everything and closes it.
class Device {
public:
    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Arguments as for Port, checked before they reach a device.
    virtual Transfer read(char* buffer, std::int32_t capacity) = 0;
    virtual Transfer write(const char* data, std::int32_t length) = 0;
    // Called once, when the device has gone: releases its locks at once,
    // while a transfer on another thread may still hold the device.
    virtual void letGo() = 0;
};

// Opens the device again, with the first open's name and settings; nullptr
// while that fails.
using DeviceOpener = std::function<std::shared_ptr<Device>()>;

// An opener for a device whose open may take seconds (a connection across
// the network), so that the reads that look for it never wait: each try
// runs on a thread of its own. A call starts a try and gives nothing; a
// later call gives what the try opened. One try at a time. A device that a
// try opens after the last copy of the opener has gone is closed on that
// thread.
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
    bool m_Trying = false;
};

} // namespace dashkin::native
