// SPDX-License-Identifier: MIT
// The exported operations, once for every backend: they check their
// arguments and look the handle up, and the port does the device work.
// The open chooses the backend: a port mapped to a serial server
// (DASHKIN_COM<N>=rfc2217://... or tcp://..., on every platform) is a
// remote port, any other the platform's serial port. It also chooses the
// settings: those of DASHKIN_COM<N>_SETTINGS, when set, in place of the
// caller's; a value that cannot be used is said in one line of our own.
#include "dashkin.h"

#include "HandleTable.h"
#include "Port.h"
#include "PortName.h"
#include "PortSettings.h"
#include "RemoteEndpoint.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

using dashkin::native::HandleTable;
using dashkin::native::LineSettings;
using dashkin::native::PortStatus;

// Leaked on purpose: ports are still closed from exit handlers that may run
// after this library's static destructors.
HandleTable& ports()
{
    static auto* const table = new HandleTable;
    return *table;
}

// One whole line on standard output, flushed at once, as the port class
// prints its own.
void printLine(std::string line)
{
    static std::mutex mutex;
    line += '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::shared_ptr<dashkin::native::Port> openPort(const char* device, const LineSettings& asked)
{
    const dashkin::native::Environment environment = [](const char* name) { return std::getenv(name); };
    const auto variable = dashkin::native::settingsVariable(device, environment);
    LineSettings settings = asked;
    if (variable) {
        const auto given = dashkin::native::parseLineSettings(variable->value, asked);
        if (!given) {
            printLine(dashkin::native::malformedSettingsLine(*variable));
            return nullptr;
        }
        settings = *given;
    }
    const auto mapping = dashkin::native::portMapping(device, environment);
    if (mapping && dashkin::native::isRemoteMapping(*mapping)) {
        // A malformed one is no port at all, never a path of that name.
        const auto endpoint = dashkin::native::parseRemoteEndpoint(*mapping);
        if (endpoint && variable && endpoint->protocol == dashkin::native::RemoteEndpoint::Protocol::RawTcp) {
            printLine(dashkin::native::rawBridgeSettingsLine(*variable));
            return nullptr;
        }
        return endpoint ? dashkin::native::openRemotePort(*endpoint, settings) : nullptr;
    }
    return dashkin::native::openSerialPort(device, settings);
}

} // namespace

extern "C" {

int32_t dashkin_open(const char* device, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity)
{
    if (device == nullptr) {
        return 0;
    }
    auto port = openPort(device, LineSettings{baud, dataBits, stopBits, parity});
    return port ? ports().add(std::move(port)) : 0;
}

int32_t dashkin_write(int32_t port, const char* data, int32_t length)
{
    const auto open = ports().find(port);
    if (!open || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    return open->write(data, length);
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] int32_t dashkin_read(int32_t port, char* buffer, int32_t capacity)
{
    const auto open = ports().find(port);
    if (!open || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    return open->read(buffer, capacity);
}

void dashkin_close(int32_t port)
{
    // The device closes when the last transfer still using it ends.
    ports().remove(port);
}

[[gnu::hot]] int32_t dashkin_status(int32_t port)
{
    const auto open = ports().find(port);
    if (!open) {
        return DASHKIN_STATUS_NONE;
    }
    return open->status() == PortStatus::Away ? DASHKIN_STATUS_AWAY : DASHKIN_STATUS_OPEN;
}

} // extern "C"
