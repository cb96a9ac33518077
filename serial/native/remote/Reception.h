// SPDX-License-Identifier: MIT
// The receiving side of a remote port, apart from its socket so that it is
// tested and fuzzed without one: the connection's bytes taken in pieces,
// the Telnet commands taken out and answered piece by piece, the data
// bytes kept for the reads.
//
// One read takes from the connection only until the data it wants is
// there, the connection holds nothing more, readBytes have been taken or
// its deadline has passed. So a server that sends nothing but commands, or
// one endless subnegotiation, holds no read for longer than that, and what
// it sends after them comes with the reads after.
#pragma once

#include "ComPortOption.h"
#include "Socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dashkin::native {

class Reception {
public:
    // What one read takes from the connection at most, by bytes and by time.
    static constexpr std::size_t kReadBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kReadTime{5};
    // Taken and decoded at a time, and answered at once.
    static constexpr std::size_t kPiece = 16 * 1024;

    // Takes up to capacity bytes from the connection, as net::Socket::receive.
    using Receive = std::function<net::IoResult(char* buffer, std::size_t capacity)>;
    // Takes what we must send back for one piece's commands.
    using Answer = std::function<void(std::string_view answers)>;

    // Without a session every byte is data (raw TCP). received: data bytes
    // that came with the opening conversation.
    explicit Reception(std::optional<comport::Session> session, std::string received = {},
                       std::size_t readBytes = kReadBytes);

    // One read's take (see above). True when the connection has ended
    // (closed or failed): nothing more will come.
    bool take(std::size_t wanted, const Receive& receive, const Answer& answer, net::Clock::time_point deadline);

    // Moves up to capacity data bytes into buffer, oldest first; how many.
    std::size_t give(char* buffer, std::size_t capacity);

    // Data bytes taken and not given yet.
    std::size_t pending() const { return m_Received.size() - m_ReceivedStart; }

private:
    std::optional<comport::Session> m_Session;
    std::string m_Received;
    std::size_t m_ReceivedStart = 0;
    const std::size_t m_ReadBytes;
    std::string m_Answers;
};

} // namespace dashkin::native
