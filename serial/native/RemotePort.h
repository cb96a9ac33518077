// A port on a serial server across the network: the Telnet com port option
// (the line settings travel with the connection) or a raw TCP byte stream
// (the bridge keeps its own line settings).
//
// Open is bounded as a whole (name lookup, connect, negotiation and each
// setting's confirmation). Reads never wait: they return what the socket
// holds, Telnet commands taken out. Writes double every 0xFF and are
// bounded like a local port's. Close sends the end of the stream and waits,
// within a bound, for the server to close its side, so that the server has
// every byte written before it instead of a reset connection. A far end
// gone reads as nothing and fails writes.
//
// A read and a write may run at the same time on two threads; close must
// not race either. The server's later negotiation requests are answered by
// the reading side, without ever waiting for a write in progress: the
// answer goes out with the next chance to send.
#pragma once

#include "ComPortOption.h"
#include "RemoteEndpoint.h"
#include "Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dashkin::native {

class RemotePort {
public:
    static constexpr std::chrono::milliseconds kOpenBound{3000};
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    static constexpr std::chrono::milliseconds kCloseBound{2000};

    // The line settings in the library's codes (stopBits 0 one, 1 one and a
    // half, 2 two; parity 0 none, 1 odd, 2 even, 3 mark, 4 space); a raw
    // TCP port takes no settings and ignores them. Nothing on any failure.
    static std::unique_ptr<RemotePort> open(const RemoteEndpoint& endpoint, std::int32_t baud, std::int32_t dataBits,
                                            std::int32_t stopBits, std::int32_t parity);

    ~RemotePort();
    RemotePort(const RemotePort&) = delete;
    RemotePort& operator=(const RemotePort&) = delete;

    // Up to capacity data bytes received so far, oldest first; 0 when there
    // are none or the far end is gone.
    std::int32_t read(char* buffer, std::int32_t capacity);

    // The number of bytes sent (fewer when the bound ran out), or -1 when
    // the far end is gone before any byte went out.
    std::int32_t write(const char* data, std::int32_t length);

    void close();

private:
    RemotePort(net::Socket socket, std::optional<comport::Session> session, std::string received);

    std::size_t pending() const { return m_Received.size() - m_ReceivedStart; }
    void receiveUpTo(std::size_t wanted);
    void queueControl(const std::string& bytes);
    bool flushUnsent(net::Clock::time_point deadline);

    net::Socket m_Socket;
    std::atomic<bool> m_Gone{false};

    // Receiving side.
    std::mutex m_ReadMutex;
    std::optional<comport::Session> m_Session; // none for raw TCP
    std::string m_Received;
    std::size_t m_ReceivedStart = 0;

    // Sending side. m_Unsent holds bytes already committed to the stream
    // (the second half of a doubled 0xFF, a Telnet answer begun): they go
    // out before anything else.
    std::mutex m_SendMutex;
    std::string m_Unsent;

    // Answers from the receiving side, waiting for the sending side.
    std::mutex m_ControlMutex;
    std::string m_Control;
};

} // namespace dashkin::native
