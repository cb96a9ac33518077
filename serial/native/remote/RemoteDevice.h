// SPDX-License-Identifier: MIT
// One connection to a serial server across the network: the Telnet com
// port option (the line settings travel with the connection) or a raw TCP
// byte stream (the bridge keeps its own line settings). The remote backend
// (RemotePort.cpp) makes it the device of a port that outlives it.
//
// Open is bounded as a whole (name lookup, connect, negotiation and each
// setting's confirmation), and so is the data it keeps for the first read.
// Reads never wait: they return what the socket holds, Telnet commands
// taken out, each taking a bounded share of it (Reception.h). Writes
// double every 0xFF and are bounded like a local port's. The destructor
// sends the end of the stream and waits, within a bound, for the server to
// close its side, so that the server has every byte written before it
// instead of a reset connection.
// A far end gone (closed or reset) is gone for good: reads give nothing
// and writes fail, and both say so.
//
// A read and a write may run at the same time on two threads. The
// server's later negotiation requests are answered by the reading side,
// without ever waiting for a write in progress: the answer goes out with
// the next chance to send. Answers owed past kAnswersBound (a server that
// asks faster than it takes the answers) break the connection, as a reset
// would.
#pragma once

#include "ComPortOption.h"
#include "Device.h"
#include "LineSettings.h"
#include "Reception.h"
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

class RemoteDevice final : public Device {
public:
    static constexpr std::chrono::milliseconds kOpenBound{3000};
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    static constexpr std::chrono::milliseconds kCloseBound{2000};
    static constexpr std::size_t kAnswersBound = 64 * 1024;
    // Data bytes kept from before the server is ready: far more than a
    // device sends in the milliseconds an open takes. A server that sends
    // more fails the open.
    static constexpr std::size_t kOpeningDataBound = 1024 * 1024;

    // A raw TCP port takes no settings and ignores them. Nothing on any
    // failure.
    static std::shared_ptr<RemoteDevice> open(const RemoteEndpoint& endpoint, const LineSettings& settings);

    ~RemoteDevice() override;

    // Up to capacity data bytes received so far, oldest first; 0 when there
    // are none or the far end is gone. Gone only once every byte that came
    // before the end has been read.
    Transfer read(char* buffer, std::int32_t capacity) override;

    // The number of bytes sent (fewer when the bound ran out), or -1 when
    // the far end is gone before any byte went out.
    Transfer write(const char* data, std::int32_t length) override;

    // Nothing is held that another program could want: the connection
    // closes with the last transfer that uses it.
    void letGo() override {}

private:
    RemoteDevice(net::Socket socket, std::optional<comport::Session> session, std::string received);
    void close();

    void queueControl(std::string_view bytes);
    bool flushUnsent(net::Clock::time_point deadline);

    net::Socket m_Socket;
    const net::ProcessId m_Opener;
    const bool m_Escaped; // Telnet, not raw TCP
    std::atomic<bool> m_Gone{false};

    // Receiving side.
    std::mutex m_ReadMutex;
    Reception m_Reception;

    // Sending side. m_Unsent holds the second half of a doubled 0xFF whose
    // first half went out: it goes out before anything else.
    std::mutex m_SendMutex;
    std::string m_Unsent;

    // Answers from the receiving side, waiting for the sending side; one
    // begun goes back to the front.
    std::mutex m_ControlMutex;
    std::string m_Control;
};

} // namespace dashkin::native
