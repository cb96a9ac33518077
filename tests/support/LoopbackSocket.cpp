// SPDX-License-Identifier: MIT
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellmar::test {

// Binds a TCP socket to the address given, lets the system choose the port and reads the choice
// back. The caller owns the returned descriptor and has to close it; on failure nothing stays
// open. listenOnLoopback() adds the listening step to the same socket.
LoopbackSocket bindLoopback(const std::string& address)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    // The zeroed storage leaves the port at 0, which asks the system for a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
        in4.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
        length = sizeof in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // getsockname overwrites storage with the address really bound, including the chosen port in
    // network byte order.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    const std::uint16_t port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return {fd, port};
}

LoopbackSocket listenOnLoopback(const std::string& address)
{
    const LoopbackSocket bound = bindLoopback(address);
    if (bound.fd >= 0 && ::listen(bound.fd, 4) != 0) {
        ::close(bound.fd);
        return {};
    }
    return bound;
}

} // namespace vellmar::test
