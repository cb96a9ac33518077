// SPDX-License-Identifier: MIT
#include "SilentServer.h"

#include "LoopbackSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellmar::test {

// Serves a single client from one background thread, which polls a wake pipe together with the
// listener or, later, the client. The thread notes the times of arrival and departure under the
// mutex and signals them to the waiting methods. It starts last, when the descriptors it uses are
// set, and is not started at all if setting them up failed.
SilentServer::SilentServer()
{
    const LoopbackSocket listening = listenOnLoopback();
    m_Listener = listening.fd;
    m_Port = listening.port;
    if (m_Listener < 0 || ::pipe2(m_Wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    m_Thread = std::thread(&SilentServer::serve, this);
}

SilentServer::~SilentServer()
{
    if (m_Thread.joinable()) {
        // Any byte in the pipe ends the poll, which has no timeout of its own; the join would
        // otherwise wait for the client to leave.
        [[maybe_unused]] const auto written = ::write(m_Wake[1], "x", 1);
        m_Thread.join();
    }
    // Closed only after the join, because the thread polls these descriptors until it ends.
    for (const int fd : {m_Listener, m_Wake[0], m_Wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string SilentServer::mapping() const { return "rfc2217://127.0.0.1:" + std::to_string(m_Port); }

void SilentServer::serve()
{
    int client = -1;
    for (;;) {
        // Before a client comes, the listener; then the client, whose
        // negotiation is read and never answered.
        pollfd requests[2] = {{m_Wake[0], POLLIN, 0}, {client < 0 ? m_Listener : client, POLLIN, 0}};
        if (::poll(requests, 2, -1) < 0 || requests[0].revents != 0) {
            break;
        }
        if (requests[1].revents == 0) {
            continue;
        }
        if (client < 0) {
            client = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            // After a failed accept client stays negative, and the next round polls the listener
            // again.
            if (client >= 0) {
                const std::lock_guard lock(m_Mutex);
                m_Came = Clock::now();
                m_Changed.notify_all();
            }
            continue;
        }
        char sink[4096];
        // Zero is an orderly close and a negative result a broken connection; both count as the
        // client having gone.
        if (::read(client, sink, sizeof sink) <= 0) {
            const std::lock_guard lock(m_Mutex);
            m_Gone = Clock::now();
            m_Changed.notify_all();
            break;
        }
    }
    if (client >= 0) {
        ::close(client);
    }
}

std::optional<SilentServer::Clock::time_point> SilentServer::waitForClient(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    // The condition is checked before waiting, so an arrival already noted returns at once; after
    // a timeout the result is empty.
    m_Changed.wait_for(lock, timeout, [this] { return m_Came.has_value(); });
    return m_Came;
}

std::optional<SilentServer::Clock::time_point> SilentServer::waitForClientGone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    m_Changed.wait_for(lock, timeout, [this] { return m_Gone.has_value(); });
    return m_Gone;
}

} // namespace vellmar::test
