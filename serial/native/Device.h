// SPDX-License-Identifier: MIT
// One open of a device, as each backend makes it: what the port that
// outlives its device (ReconnectingPort.h) holds, drops when the device
// has gone, and opens again.
#pragma once

#include <cstdint>

namespace dashkin::native {

// What one transfer on a device did.
struct Transfer {
    // As Port::read and Port::write give it.
    std::int32_t count = 0;
    // The device has gone for good: only opening it again can bring it back.
    bool gone = false;
};

// Its destructor releases everything and closes the device.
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

} // namespace dashkin::native
