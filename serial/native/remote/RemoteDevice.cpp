// SPDX-License-Identifier: MIT
#include "RemoteDevice.h"

#include "Telnet.h"

#include <algorithm>
#include <utility>

namespace dashkin::native {

namespace {

using net::Clock;

// Source bytes per send: at most twice as many on the wire.
constexpr std::int32_t kSendChunk = 16 * 1024;

net::Socket connectWithin(const RemoteEndpoint& endpoint, Clock::time_point deadline)
{
    for (const auto& address : net::resolve(endpoint.host, endpoint.port, deadline)) {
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
// are kept in received for the first read, up to kOpeningDataBound.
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
            if (received.size() > RemoteDevice::kOpeningDataBound) {
                return false;
            }
        } else if (got.status != net::Status::WouldBlock) {
            // Closed: a server that already has a client says so in text
            // and hangs up.
            return false;
        }
    }
}

} // namespace

std::shared_ptr<RemoteDevice> RemoteDevice::open(const RemoteEndpoint& endpoint, const LineSettings& settings)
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
    return std::shared_ptr<RemoteDevice>(new RemoteDevice(std::move(socket), std::move(session), std::move(received)));
}

RemoteDevice::RemoteDevice(net::Socket socket, std::optional<comport::Session> session, std::string received)
    : m_Socket(std::move(socket)), m_Opener(net::currentProcess()), m_Escaped(session.has_value()),
      m_Reception(std::move(session), std::move(received))
{
}

RemoteDevice::~RemoteDevice()
{
    close();
}

Transfer RemoteDevice::read(char* buffer, std::int32_t capacity)
{
    const std::lock_guard lock(m_ReadMutex);
    const auto wanted = static_cast<std::size_t>(capacity);
    if (!m_Gone) {
        const bool ended = m_Reception.take(
            wanted, [this](char* piece, std::size_t size) { return m_Socket.receive(piece, size); },
            [this](std::string_view answers) { queueControl(answers); }, Clock::now() + Reception::kReadTime);
        // Closed or failed: the far end is gone, and stays gone.
        m_Gone = m_Gone || ended;
    }
    const std::size_t count = m_Reception.give(buffer, wanted);
    return {static_cast<std::int32_t>(count), m_Gone && m_Reception.pending() == 0};
}

void RemoteDevice::queueControl(std::string_view bytes)
{
    {
        const std::lock_guard lock(m_ControlMutex);
        if (m_Control.size() + bytes.size() > kAnswersBound) {
            m_Gone = true;
            return;
        }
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
bool RemoteDevice::flushUnsent(Clock::time_point deadline)
{
    Sent sent = sendWithin(m_Socket, m_Unsent, deadline);
    m_Unsent.erase(0, sent.count);
    m_Gone = m_Gone || sent.broke;
    if (!m_Unsent.empty()) {
        return false;
    }
    // Sent without the lock, which the reading side must never wait for.
    std::string answers;
    {
        const std::lock_guard lock(m_ControlMutex);
        answers.swap(m_Control);
    }
    sent = sendWithin(m_Socket, answers, deadline);
    m_Gone = m_Gone || sent.broke;
    if (sent.count == answers.size()) {
        return true;
    }
    // Ahead of any answer queued meanwhile: an answer begun is finished first.
    const std::lock_guard lock(m_ControlMutex);
    m_Control.insert(0, answers, sent.count);
    return false;
}

Transfer RemoteDevice::write(const char* data, std::int32_t length)
{
    if (m_Gone) {
        return {-1, true};
    }
    const std::lock_guard lock(m_SendMutex);
    const auto deadline = Clock::now() + kWriteBound;
    std::int32_t written = 0;
    std::string encoded;
    while (written < length) {
        if (!flushUnsent(deadline)) {
            break;
        }
        const std::string_view source(data + written,
                                      static_cast<std::size_t>(std::min(length - written, kSendChunk)));
        std::string_view wire = source;
        if (m_Escaped) {
            encoded.clear();
            telnet::appendEscaped(source, encoded);
            wire = encoded;
        }
        const Sent sent = sendWithin(m_Socket, wire, deadline);
        m_Gone = m_Gone || sent.broke;
        written += static_cast<std::int32_t>(m_Escaped ? telnet::escapedBytesSent(source, sent.count, m_Unsent)
                                                       : sent.count);
        if (sent.count < wire.size()) {
            break;
        }
    }
    return {written == 0 && m_Gone ? -1 : written, m_Gone};
}

void RemoteDevice::close()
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
