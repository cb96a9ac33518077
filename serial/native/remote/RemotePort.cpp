// SPDX-License-Identifier: MIT
// Remote backend of the native serial library: a port on a serial server
// across the network, the same on every platform (the sockets behind
// Socket.h). DASHKIN_COM<N> selects it with rfc2217://HOST:PORT or
// tcp://HOST:PORT (exports.cpp).
//
// The connection (RemoteDevice.h) is the device of a port that outlives it
// (ReconnectingPort.h): a server that closes or resets the connection is a
// device gone, and reads connect again now and then, with the first open's
// endpoint and settings, as they would open a returning device. A try to
// connect can take up to the open's bound, so it runs on a thread of its
// own and a read never waits for it.
#include "Port.h"
#include "ReconnectingPort.h"
#include "RemoteDevice.h"
#include "RemoteEndpoint.h"
#include "Socket.h"

#include <memory>
#include <utility>

std::shared_ptr<dashkin::native::Port> dashkin::native::openRemotePort(const RemoteEndpoint& endpoint,
                                                                       const LineSettings& settings)
{
    auto first = RemoteDevice::open(endpoint, settings);
    if (!first) {
        return nullptr;
    }
    auto background = openInBackground(
        [endpoint, settings]() -> std::shared_ptr<Device> { return RemoteDevice::open(endpoint, settings); });
    const net::ProcessId opener = net::currentProcess();
    auto reopen = [background = std::move(background), opener]() -> Reopened {
        // A forked child shares the connection with its opener, which
        // connects again by itself; the server takes one client only.
        if (net::currentProcess() != opener) {
            return {};
        }
        return background();
    };
    return std::make_shared<ReconnectingPort>(std::move(first), std::move(reopen));
}
