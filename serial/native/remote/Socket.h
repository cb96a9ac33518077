// SPDX-License-Identifier: MIT
// The one seam between a remote port and the platform's sockets: POSIX
// sockets in posix/Socket.cpp, Winsock in win32/Socket.cpp, and what both
// share in Socket.cpp. Everything here is non-blocking; the waits (resolve
// and the two wait functions) are each bounded by a deadline, and only
// resolveNow, the system's resolver, has none.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dashkin::native::net {

using Clock = std::chrono::steady_clock;

// One resolved address, in the platform's own form.
struct Address {
    std::array<unsigned char, 128> storage{};
    int length = 0;
};

// The addresses of host before the deadline: an address literal at once,
// a name through the system's resolver on a thread of its own, which is
// left to finish by itself when the deadline passes first. No addresses
// when host does not resolve in time.
std::vector<Address> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline);

// The system's resolver, each platform's own, waiting as long as it takes;
// with numericOnly set, only an address literal is taken, and nothing is
// sent on the network. No addresses when host does not resolve.
std::vector<Address> resolveNow(const std::string& host, std::uint16_t port, bool numericOnly);

// The addresses of a resolver's list (the same shape on both platforms).
template <typename AddressInfo>
std::vector<Address> copyAddresses(const AddressInfo* list)
{
    std::vector<Address> addresses;
    for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        Address address;
        if (entry->ai_addrlen <= address.storage.size()) {
            std::memcpy(address.storage.data(), entry->ai_addr, entry->ai_addrlen);
            address.length = static_cast<int>(entry->ai_addrlen);
            addresses.push_back(address);
        }
    }
    return addresses;
}

using ProcessId = std::int64_t;

// This process, to tell a forked child from the process that opened a
// connection.
ProcessId currentProcess();

enum class Status {
    Done,       // count bytes were moved
    WouldBlock, // nothing can move now
    Closed,     // the peer closed its sending side (receive only)
    Failed,     // the connection is broken
};

// What one send or receive did.
struct IoResult {
    Status status;
    std::size_t count;
};

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A connected stream socket, non-blocking, without send coalescing (a
    // terminal sends single keys). Invalid when the address refused or did
    // not answer before the deadline.
    static Socket connect(const Address& address, Clock::time_point deadline);

    bool valid() const;

    // Neither ever waits; a peer gone never raises a signal.
    IoResult send(const char* data, std::size_t length);
    IoResult receive(char* buffer, std::size_t capacity);

    // True when the socket can move bytes, or has something to report (an
    // error, the end), before the deadline; false when the deadline passed.
    bool waitReadable(Clock::time_point deadline);
    bool waitWritable(Clock::time_point deadline);

    // Sends the end of the stream after everything sent so far.
    void shutdownSend();
    void close();

private:
    using Native = std::intptr_t;
    static constexpr Native kInvalid = -1;

    explicit Socket(Native native) : m_Native(native) {}

    Native m_Native = kInvalid;
};

} // namespace dashkin::native::net
