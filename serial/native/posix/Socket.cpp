// SPDX-License-Identifier: MIT
// POSIX sockets behind the remote port's seam.
#include "remote/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace dashkin::native::net {

namespace {

#ifdef MSG_NOSIGNAL
// A send to a peer that has gone then fails with EPIPE instead of raising SIGPIPE, whose default
// action ends the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Rounded up, so 0.3 ms left becomes 1 and poll does not return just before the deadline. A
// deadline already past gives 0, a single check without blocking; a negative timeout would make
// poll wait for ever.
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Until the deadline; false when it passed without the event.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Built afresh on each pass, with the time left worked out again, so a run of signals
        // cannot stretch the wait.
        pollfd request{fd, events, 0};
        const int ready = poll(&request, 1, msUntil(deadline));
        if (ready > 0) {
            return true;
        }
        // Zero is the timeout. An error other than EINTR counts as an event, which leaves it to
        // the caller's next socket call to find out what is wrong.
        if (ready == 0 || errno != EINTR) {
            return ready < 0;
        }
    }
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

ProcessId currentProcess()
{
    return getpid();
}

std::vector<Address> resolveNow(const std::string& host, std::uint16_t port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST a host that is not a literal address fails at once instead of going to a
    // name lookup that may block.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    // Copied first, because freeaddrinfo releases the whole list.
    auto addresses = copyAddresses(found);
    freeaddrinfo(found);
    return addresses;
}

Socket Socket::connect(const Address& address, Clock::time_point deadline)
{
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
#ifdef SOCK_NONBLOCK
    Socket socket(::socket(target->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
#else
    Socket socket(::socket(target->sa_family, SOCK_STREAM, 0));
    if (socket.valid()) {
        fcntl(static_cast<int>(socket.m_Native), F_SETFD, FD_CLOEXEC);
        fcntl(static_cast<int>(socket.m_Native), F_SETFL, O_NONBLOCK);
    }
#endif
    if (!socket.valid()) {
        return {};
    }
    const int fd = static_cast<int>(socket.m_Native);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    if (::connect(fd, target, static_cast<socklen_t>(address.length)) != 0) {
        // After EINTR the attempt carries on in the background just as after EINPROGRESS, so both
        // wait for its end; it must not be started again.
        if (errno != EINPROGRESS && errno != EINTR) {
            return {};
        }
        if (!waitFor(fd, POLLOUT, deadline)) {
            return {};
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return {};
        }
    }
    return socket;
}

bool Socket::valid() const
{
    return m_Native >= 0;
}

IoResult Socket::send(const char* data, std::size_t length)
{
    for (;;) {
        const ssize_t n = ::send(static_cast<int>(m_Native), data, length, kSendFlags);
        // n may be less than length, and the caller has to send the rest.
        if (n >= 0) {
            return {Status::Done, static_cast<std::size_t>(n)};
        }
        if (errno != EINTR) {
            return {wouldBlock(errno) ? Status::WouldBlock : Status::Failed, 0};
        }
    }
}

IoResult Socket::receive(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(m_Native), buffer, capacity, 0);
        if (n > 0) {
            return {Status::Done, static_cast<std::size_t>(n)};
        }
        // The peer has ended its stream. A capacity of 0 would look the same, so buffers must not
        // be empty.
        if (n == 0) {
            return {Status::Closed, 0};
        }
        if (errno != EINTR) {
            return {wouldBlock(errno) ? Status::WouldBlock : Status::Failed, 0};
        }
    }
}

bool Socket::waitReadable(Clock::time_point deadline)
{
    return waitFor(static_cast<int>(m_Native), POLLIN, deadline);
}

bool Socket::waitWritable(Clock::time_point deadline)
{
    return waitFor(static_cast<int>(m_Native), POLLOUT, deadline);
}

// Ends only our direction: the peer reads end of stream, while receive can still collect what it
// sends.
void Socket::shutdownSend()
{
    if (valid()) {
        ::shutdown(static_cast<int>(m_Native), SHUT_WR);
    }
}

// m_Native is replaced before the descriptor is closed, so a second call does not close a number
// the system may have given out again.
void Socket::close()
{
    if (valid()) {
        ::close(static_cast<int>(std::exchange(m_Native, kInvalid)));
    }
}

} // namespace dashkin::native::net
