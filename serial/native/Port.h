// SPDX-License-Identifier: MIT
// An open port as the exported operations see it, whatever its backend. The
// operations check their arguments once, before a port sees them; closing is
// the port's destruction, when the last transfer still using it has ended.
#pragma once

#include "LineSettings.h"

#include <cstdint>
#include <memory>

namespace dashkin::native {

enum class PortStatus {
    Open,
    // Its device has gone; the port looks for it again and may come back.
    Away,
};

class Port {
public:
    Port() = default;
    virtual ~Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Up to capacity (at least 1) bytes that have arrived, without waiting;
    // 0 when there are none or the device failed.
    virtual std::int32_t read(char* buffer, std::int32_t capacity) = 0;
    // Hands length (at least 1) bytes to the device within a bounded time:
    // the number written, or -1 when it failed before any.
    virtual std::int32_t write(const char* data, std::int32_t length) = 0;
    // Never waits.
    virtual PortStatus status() const = 0;
};

// The platform's serial port for a device name ("\\.\com<N>"), set to the
// settings and checked; nullptr when it cannot be opened so. Each platform
// backend defines it (posix/SerialPort.cpp, win32/SerialPort.cpp).
std::shared_ptr<Port> openSerialPort(const char* device, const LineSettings& settings);

struct RemoteEndpoint;

// A port on a serial server across the network (remote/RemotePort.cpp),
// the same on every platform; nullptr when it cannot be opened with the
// settings.
std::shared_ptr<Port> openRemotePort(const RemoteEndpoint& endpoint, const LineSettings& settings);

} // namespace dashkin::native
