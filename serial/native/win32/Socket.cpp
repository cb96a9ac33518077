// SPDX-License-Identifier: MIT
// Winsock behind the remote port's seam. Waits use select with the socket
// in one set only: Wine's server (8.0) can fail an assertion and end,
// freezing every program of the session, when one select names a socket
// in two sets (seen with the read and exception sets while the peer
// closed). A failed connect, which select reports only in the exception
// set, is found by asking SO_ERROR between short waits instead.
#include "remote/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace dashkin::native::net {

namespace {

// Once per process, never undone: ports are still closed from exit
// handlers.
bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET native(std::intptr_t handle)
{
    return static_cast<SOCKET>(handle);
}

timeval timeUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    const long long micros = left > 0 ? left : 0;
    timeval time{};
    time.tv_sec = static_cast<long>(micros / 1000000);
    time.tv_usec = static_cast<long>(micros % 1000000);
    return time;
}

// Until the deadline; false when it passed without the event. A closed or
// reset connection reads as readable.
bool waitFor(SOCKET socket, bool writable, Clock::time_point deadline)
{
    fd_set wanted;
    FD_ZERO(&wanted);
    FD_SET(socket, &wanted);
    timeval time = timeUntil(deadline);
    const int ready = select(0, writable ? nullptr : &wanted, writable ? &wanted : nullptr, nullptr, &time);
    return ready != 0;
}

int pendingError(SOCKET socket)
{
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return WSAGetLastError();
    }
    return error;
}

// A non-blocking connect under way: true once it succeeded, false when it
// failed or the deadline passed.
bool connected(SOCKET socket, Clock::time_point deadline)
{
    constexpr auto kStep = std::chrono::milliseconds(20);
    for (;;) {
        const bool writable = waitFor(socket, true, std::min(deadline, Clock::now() + kStep));
        const int error = pendingError(socket);
        if (error != 0) {
            return false;
        }
        if (writable) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

int clampedLength(std::size_t length)
{
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

Status statusOfLastError()
{
    return WSAGetLastError() == WSAEWOULDBLOCK ? Status::WouldBlock : Status::Failed;
}

} // namespace

ProcessId currentProcess()
{
    return GetCurrentProcessId();
}

std::vector<Address> resolveNow(const std::string& host, std::uint16_t port, bool numericOnly)
{
    if (!winsockStarted()) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    auto addresses = copyAddresses(found);
    freeaddrinfo(found);
    return addresses;
}

Socket Socket::connect(const Address& address, Clock::time_point deadline)
{
    if (!winsockStarted()) {
        return {};
    }
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
    const SOCKET handle = ::socket(target->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) {
        return {};
    }
    Socket socket(static_cast<std::intptr_t>(handle));
    // Not handed down to programs this process starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    const BOOL on = TRUE;
    if (ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
        return {};
    }
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (::connect(handle, target, address.length) != 0
        && (WSAGetLastError() != WSAEWOULDBLOCK || !connected(handle, deadline))) {
        return {};
    }
    return socket;
}

bool Socket::valid() const
{
    return m_Native != kInvalid;
}

IoResult Socket::send(const char* data, std::size_t length)
{
    const int n = ::send(native(m_Native), data, clampedLength(length), 0);
    if (n == SOCKET_ERROR) {
        return {statusOfLastError(), 0};
    }
    return {Status::Done, static_cast<std::size_t>(n)};
}

IoResult Socket::receive(char* buffer, std::size_t capacity)
{
    const int n = ::recv(native(m_Native), buffer, clampedLength(capacity), 0);
    if (n == SOCKET_ERROR) {
        return {statusOfLastError(), 0};
    }
    if (n == 0) {
        return {Status::Closed, 0};
    }
    return {Status::Done, static_cast<std::size_t>(n)};
}

bool Socket::waitReadable(Clock::time_point deadline)
{
    return waitFor(native(m_Native), false, deadline);
}

bool Socket::waitWritable(Clock::time_point deadline)
{
    return waitFor(native(m_Native), true, deadline);
}

void Socket::shutdownSend()
{
    if (valid()) {
        ::shutdown(native(m_Native), SD_SEND);
    }
}

void Socket::close()
{
    if (valid()) {
        closesocket(native(std::exchange(m_Native, kInvalid)));
    }
}

} // namespace dashkin::native::net
