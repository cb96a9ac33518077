// SPDX-License-Identifier: MIT
#include "RemotePort.h"

#include "Telnet.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dashkin::native {

namespace {

using net::Clock;

constexpr std::size_t kReceiveChunk = 16 * 1024;
// Source bytes per send: at most twice as many on the wire.
constexpr std::int32_t kSendChunk = 16 * 1024;

// An address literal at once; a name through the system's resolver, which
// has no deadline of its own, on a thread of its own that is left to finish
// by itself when the deadline passes first.
std::vector<net::Address> resolveWithin(const std::string& host, std::uint16_t port, Clock::time_point deadline)
{
    auto literal = net::resolve(host, port, true);
    if (!literal.empty()) {
        return literal;
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::vector<net::Address> addresses;
    };
    const auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            auto addresses = net::resolve(host, port, false);
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
        return {};
    }
    return std::move(lookup->addresses);
}

net::Socket connectWithin(const RemoteEndpoint& endpoint, Clock::time_point deadline)
{
    for (const auto& address : resolveWithin(endpoint.host, endpoint.port, deadline)) {
        if (Clock::now() >= deadline) {
            break;
        }
        auto socket = net::Socket::connect(address, deadline);
        if (socket.valid()) {
            return socket;
        }
    }
    return {};
}

struct Sent {
    std::size_t count = 0;
    // The connection broke (not merely the deadline passed).
    bool broke = false;
};

// Sends from the front of bytes, waiting for room until the deadline.
Sent sendWithin(net::Socket& socket, std::string_view bytes, Clock::time_point deadline)
{
    Sent sent;
    while (sent.count < bytes.size()) {
        const auto moved = socket.send(bytes.data() + sent.count, bytes.size() - sent.count);
        if (moved.status == net::Status::Done) {
            sent.count += moved.count;
        } else if (moved.status != net::Status::WouldBlock) {
            sent.broke = true;
            break;
        } else if (Clock::now() >= deadline || !socket.waitWritable(deadline)) {
            break;
        }
    }
    return sent;
}

// Runs the session's opening conversation; data bytes that come with it
// are kept in received for the first read.
bool negotiate(net::Socket& socket, comport::Session& session, std::string& received, Clock::time_point deadline)
{
    std::string outgoing = session.offers();
    char buffer[4096];
    for (;;) {
        if (sendWithin(socket, outgoing, deadline).count != outgoing.size()) {
            return false;
        }
        outgoing.clear();
        if (session.state() != comport::Session::State::Negotiating) {
            return session.state() == comport::Session::State::Ready;
        }
        if (Clock::now() >= deadline || !socket.waitReadable(deadline)) {
            return false;
        }
        const auto got = socket.receive(buffer, sizeof buffer);
        if (got.status == net::Status::Done) {
            session.receive(std::string_view(buffer, got.count), received, outgoing);
        } else if (got.status != net::Status::WouldBlock) {
            // Closed: a server that already has a client says so in text
            // and hangs up.
            return false;
        }
    }
}

} // namespace

std::shared_ptr<RemotePort> RemotePort::open(const RemoteEndpoint& endpoint, const LineSettings& settings)
{
    const auto deadline = Clock::now() + kOpenBound;
    std::optional<comport::Session> session;
    if (endpoint.protocol == RemoteEndpoint::Protocol::ComPortOption) {
        const auto asked = comport::settingsFor(settings.baud, settings.dataBits, settings.stopBits, settings.parity);
        if (!asked) {
            return nullptr;
        }
        session.emplace(*asked);
    }
    auto socket = connectWithin(endpoint, deadline);
    if (!socket.valid()) {
        return nullptr;
    }
    std::string received;
    if (session && !negotiate(socket, *session, received, deadline)) {
        return nullptr;
    }
    return std::shared_ptr<RemotePort>(new RemotePort(std::move(socket), std::move(session), std::move(received)));
}

RemotePort::RemotePort(net::Socket socket, std::optional<comport::Session> session, std::string received)
    : m_Socket(std::move(socket)), m_Opener(net::currentProcess()), m_Session(std::move(session)),
      m_Received(std::move(received))
{
}

RemotePort::~RemotePort()
{
    close();
}

Transfer RemotePort::read(char* buffer, std::int32_t capacity)
{
    const std::lock_guard lock(m_ReadMutex);
    const auto wanted = static_cast<std::size_t>(capacity);
    receiveUpTo(wanted);
    const std::size_t count = std::min(wanted, pending());
    std::memcpy(buffer, m_Received.data() + m_ReceivedStart, count);
    m_ReceivedStart += count;
    if (m_ReceivedStart == m_Received.size()) {
        m_Received.clear();
        m_ReceivedStart = 0;
    }
    return {static_cast<std::int32_t>(count), m_Gone && pending() == 0};
}

// Takes what the socket holds until wanted data bytes are waiting or there
// is nothing more now; never waits.
void RemotePort::receiveUpTo(std::size_t wanted)
{
    if (m_ReceivedStart > 0 && m_ReceivedStart >= m_Received.size() / 2) {
        m_Received.erase(0, m_ReceivedStart);
        m_ReceivedStart = 0;
    }
    std::string answers;
    char chunk[kReceiveChunk];
    while (pending() < wanted && !m_Gone) {
        const auto got = m_Socket.receive(chunk, sizeof chunk);
        if (got.status == net::Status::Done) {
            const std::string_view bytes(chunk, got.count);
            if (m_Session) {
                m_Session->receive(bytes, m_Received, answers);
            } else {
                m_Received.append(bytes);
            }
        } else {
            // Closed or failed: the far end is gone, and stays gone.
            m_Gone = m_Gone || got.status != net::Status::WouldBlock;
            break;
        }
    }
    if (!answers.empty()) {
        queueControl(answers);
    }
}

void RemotePort::queueControl(const std::string& bytes)
{
    {
        const std::lock_guard lock(m_ControlMutex);
        m_Control += bytes;
    }
    // Sent now only if no write is under way, and only what goes without
    // waiting; a write takes the rest along.
    const std::unique_lock sending(m_SendMutex, std::try_to_lock);
    if (sending.owns_lock()) {
        flushUnsent(Clock::now());
    }
}

// Called with m_SendMutex held. False when not everything went out before
// the deadline, or the connection broke.
bool RemotePort::flushUnsent(Clock::time_point deadline)
{
    {
        const std::lock_guard lock(m_ControlMutex);
        m_Unsent += m_Control;
        m_Control.clear();
    }
    const Sent sent = sendWithin(m_Socket, m_Unsent, deadline);
    m_Unsent.erase(0, sent.count);
    m_Gone = m_Gone || sent.broke;
    return m_Unsent.empty();
}

Transfer RemotePort::write(const char* data, std::int32_t length)
{
    if (m_Gone) {
        return {-1, true};
    }
    const std::lock_guard lock(m_SendMutex);
    const auto deadline = Clock::now() + kWriteBound;
    const bool escaped = m_Session.has_value();
    std::int32_t written = 0;
    std::string encoded;
    while (written < length) {
        if (!flushUnsent(deadline)) {
            break;
        }
        const std::string_view source(data + written,
                                      static_cast<std::size_t>(std::min(length - written, kSendChunk)));
        std::string_view wire = source;
        if (escaped) {
            encoded.clear();
            telnet::appendEscaped(source, encoded);
            wire = encoded;
        }
        const Sent sent = sendWithin(m_Socket, wire, deadline);
        m_Gone = m_Gone || sent.broke;
        written += static_cast<std::int32_t>(escaped ? telnet::escapedBytesSent(source, sent.count, m_Unsent)
                                                     : sent.count);
        if (sent.count < wire.size()) {
            break;
        }
    }
    return {written == 0 && m_Gone ? -1 : written, m_Gone};
}

void RemotePort::close()
{
    const std::lock_guard lock(m_SendMutex);
    if (!m_Socket.valid()) {
        return;
    }
    // A forked child shares the connection with the process that opened
    // it, which still uses it: the child only lets go of its descriptor.
    if (!m_Gone && net::currentProcess() == m_Opener) {
        const auto deadline = Clock::now() + kCloseBound;
        flushUnsent(deadline);
        m_Socket.shutdownSend();
        // Until the server closes: a socket closed with bytes unread would
        // reset the connection, and a server may drop what it still holds
        // for the device when it sees a reset.
        char sink[4096];
        while (Clock::now() < deadline && m_Socket.waitReadable(deadline)) {
            const auto got = m_Socket.receive(sink, sizeof sink);
            if (got.status != net::Status::Done && got.status != net::Status::WouldBlock) {
                break;
            }
        }
    }
    m_Socket.close();
}

} // namespace dashkin::native
