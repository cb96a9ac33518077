// SPDX-License-Identifier: MIT
// TCP sockets on a loopback address and a free port of the system's
// choosing, for the tests' own servers and for ports that must refuse.
#pragma once

#include <cstdint>
#include <string>

namespace vellmar::test {

struct LoopbackSocket {
    int fd = -1; // -1 on failure
    std::uint16_t port = 0;
};

// address: 127.0.0.1 or ::1. Bound but not listening: connections to it
// are refused.
LoopbackSocket bindLoopback(const std::string& address = "127.0.0.1");

// Bound and listening.
LoopbackSocket listenOnLoopback(const std::string& address = "127.0.0.1");

} // namespace vellmar::test
