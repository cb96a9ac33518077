// SPDX-License-Identifier: MIT
// A serial server on loopback that takes a connection and never answers:
// an open of its port waits for the whole of the open's bound. It notes
// when its client came and when the client let the connection go.
#pragma once

#include "Waiting.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vellmar::test {

class SilentServer {
public:
    using Clock = std::chrono::steady_clock;

    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // rfc2217://127.0.0.1:PORT
    std::string mapping() const;

    // When the first client came, waiting for it until the timeout.
    std::optional<Clock::time_point> waitForClient(std::chrono::milliseconds timeout = kDeadline);
    // When that client let its connection go, waiting for it until the
    // timeout.
    std::optional<Clock::time_point> waitForClientGone(std::chrono::milliseconds timeout = kDeadline);

private:
    void serve();

    int m_Listener = -1;
    int m_Wake[2] = {-1, -1};
    std::uint16_t m_Port = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::optional<Clock::time_point> m_Came;
    std::optional<Clock::time_point> m_Gone;
    std::thread m_Thread;
};

} // namespace vellmar::test
