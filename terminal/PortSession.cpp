// SPDX-License-Identifier: MIT
#include "PortSession.h"

#include "Console.h"
#include "ProcessEnd.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <exception>
#include <utility>

namespace vellmar {

namespace {

constexpr auto kReceivePause = std::chrono::milliseconds(50);
// A read fetches once more after counting and keeps what it did not count
// for the next one; a switch reads the old port until nothing is left, and
// only a device that never pauses outlasts this many rounds.
constexpr int kDrainRounds = 64;

} // namespace

void PortSession::Handover::add(std::int32_t port, std::string&& more)
{
    const std::size_t size = more.size();
    // Into an empty buffer the text moves whole, uncopied.
    if (bytes.empty()) {
        bytes = std::move(more);
    } else {
        bytes += more;
    }
    if (!pieces.empty() && pieces.back().first == port) {
        pieces.back().second += size;
    } else {
        pieces.emplace_back(port, size);
    }
}

void PortSession::Handover::clear()
{
    // The pieces keep their capacity for the next round; the bytes give
    // theirs up to the first text moved in.
    bytes.clear();
    pieces.clear();
}

PortSession::PortSession(Shown shown) : m_Shown(std::move(shown)), m_Receiver(std::make_unique<QObject>()) {}

PortSession::~PortSession() { stop(); }

void PortSession::beginOpen(std::int32_t portNumber, std::function<void()> ended)
{
    // The last switch's thread, ended by now unless the caller let two
    // switches overlap.
    if (m_SwitchThread.joinable()) {
        m_SwitchThread.join();
    }
    {
        const std::lock_guard lock(m_SendMutex);
        detachSending(true);
    }
    {
        const std::lock_guard lock(m_SwitchMutex);
        m_Switching = true;
        m_Opened = false;
    }
    m_SwitchThread = std::thread([this, portNumber, ended = std::move(ended)]() mutable {
        bool opened = false;
        std::exception_ptr failure;
        try {
            // An ending does not wait for a server here.
            const dashkin::Abandonable abandonable;
            opened = switchTo(portNumber);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(m_SwitchMutex);
            m_Switching = false;
            m_Opened = opened;
            m_SwitchFailure = failure;
        }
        m_SwitchEnded.notify_all();
        if (ended) {
            QMetaObject::invokeMethod(
                m_Receiver.get(),
                [this, ended = std::move(ended)] {
                    if (m_Delivers) {
                        ended();
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

bool PortSession::switching()
{
    const std::lock_guard lock(m_SwitchMutex);
    return m_Switching;
}

bool PortSession::opened()
{
    const std::lock_guard lock(m_SwitchMutex);
    if (m_SwitchFailure) {
        std::rethrow_exception(std::exchange(m_SwitchFailure, nullptr));
    }
    return !m_Switching && m_Opened;
}

bool PortSession::open(std::int32_t portNumber)
{
    beginOpen(portNumber, {});
    {
        std::unique_lock lock(m_SwitchMutex);
        m_SwitchEnded.wait(lock, [this] { return !m_Switching; });
    }
    return opened();
}

bool PortSession::switchTo(std::int32_t portNumber)
{
    waitForWrite();
    Dashkin* opened = nullptr;
    {
        const std::lock_guard lock(m_PortMutex);
        if (m_SerialPort) {
            for (int round = 0; round < kDrainRounds && m_SerialPort->isValid(); ++round) {
                std::string left = m_SerialPort->readString();
                if (left.empty()) {
                    break;
                }
                handOver(m_PortNumber, std::move(left));
            }
            m_SerialPort->close();
            m_SerialPort.reset();
        }
        m_SerialPort = std::make_unique<Dashkin>(portNumber);
        m_PortNumber = portNumber;
        m_PortAway = false;
        if (m_SerialPort->isValid()) {
            opened = m_SerialPort.get();
        }
    }
    {
        const std::lock_guard lock(m_SendMutex);
        if (opened != nullptr) {
            m_SendHeld = false;
            m_SendPort = opened;
        } else {
            detachSending(false);
        }
    }
    m_SendWake.notify_one();
    return opened != nullptr;
}

void PortSession::start()
{
    m_Receiving = true;
    m_ReceiveThread = std::thread(&PortSession::receiveLoop, this);
    m_SendThread = std::thread(&PortSession::sendLoop, this);
    const std::lock_guard lock(m_HandoverMutex);
    m_Started = true;
    // What a switch before the start handed over.
    postDelivery();
}

// The idle pass is one read that finds nothing and one sleep, 20 times a
// second for the life of the program; after each sleep what it touches has
// left the caches and the TLB, and every page costs it about as much as its
// own work. So the pass reads no clock and allocates nothing, and the
// functions it runs through down to the system's read are [[gnu::hot]]:
// the compiler places them together, on a few pages.
[[gnu::hot]] void PortSession::receiveLoop()
{
    while (m_Receiving) {
        std::string awayLine;
        {
            const std::lock_guard lock(m_PortMutex);
            if (m_SerialPort && m_SerialPort->isValid()) {
                std::string inputString = m_SerialPort->readString();
                awayLine = noticeAway();
                if (!inputString.empty()) {
                    // Still under the port lock, so that a switch's own
                    // hand-over of the old port's rest comes after this.
                    handOver(m_PortNumber, std::move(inputString));
                }
            }
        }
        // Outside the port lock: a console nobody reads must not hold up a
        // port switch.
        if (!awayLine.empty()) {
            dashkin::printLine(awayLine);
        }
        // An interrupted pause just begins the next pass (or ends the loop).
        m_ReceivePause.sleep(kReceivePause);
    }
}

[[gnu::hot]] std::string PortSession::noticeAway()
{
    const bool away = m_SerialPort->isAway();
    if (away == m_PortAway) {
        return {};
    }
    m_PortAway = away;
    const std::string port = "Port Comm" + std::to_string(m_PortNumber);
    return away ? port + " lost, waiting for it to return" : port + " is back";
}

void PortSession::handOver(std::int32_t port, std::string&& bytes)
{
    const std::lock_guard lock(m_HandoverMutex);
    m_Incoming.add(port, std::move(bytes));
    postDelivery();
}

void PortSession::postDelivery()
{
    // One queued call at a time: a busy event thread takes everything that
    // piled up in one go, still in order.
    if (m_Started && !m_Posted && !m_Incoming.pieces.empty()) {
        m_Posted = true;
        QMetaObject::invokeMethod(m_Receiver.get(), [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void PortSession::deliver()
{
    {
        const std::lock_guard lock(m_HandoverMutex);
        std::swap(m_Incoming, m_Delivering);
        m_Posted = false;
    }
    if (!m_Delivers) {
        m_Delivering.clear();
        return;
    }
    // Translated here, where the port of every piece is known: the pieces
    // of one port's stream meet only each other.
    m_ShownText.resize(0);
    std::size_t at = 0;
    for (const auto& [port, length] : m_Delivering.pieces) {
        if (port != m_DisplayedPort) {
            m_Display.startStream();
            m_DisplayedPort = port;
        }
        m_Display.translate(std::string_view(m_Delivering.bytes).substr(at, length), m_ShownText);
        at += length;
    }
    m_Delivering.clear();
    if (!m_ShownText.isEmpty()) {
        m_Shown(m_ShownText);
    }
}

void PortSession::send(std::string_view bytes)
{
    {
        const std::lock_guard lock(m_SendMutex);
        if ((m_SendPort == nullptr && !m_SendHeld) || m_SendStopping) {
            return;
        }
        m_Pending.append(bytes);
    }
    m_SendWake.notify_one();
}

void PortSession::sendLoop()
{
    std::unique_lock lock(m_SendMutex);
    for (;;) {
        m_SendWake.wait(lock, [this] {
            return m_SendStopping || (m_SendPort != nullptr && m_PendingHead < m_Pending.size());
        });
        if (m_SendStopping) {
            return;
        }
        const char byte = m_Pending[m_PendingHead++];
        if (m_PendingHead == m_Pending.size()) {
            m_Pending.clear();
            m_PendingHead = 0;
        }
        Dashkin* port = m_SendPort;
        m_Writing = true;
        lock.unlock();
        // The result is not looked at: a byte the line refused is lost, and
        // the next goes out as usual.
        port->writeByte(static_cast<signed char>(byte));
        lock.lock();
        m_Writing = false;
        m_SendIdle.notify_all();
    }
}

void PortSession::detachSending(bool hold)
{
    m_Pending.clear();
    m_PendingHead = 0;
    m_SendPort = nullptr;
    m_SendHeld = hold;
}

void PortSession::waitForWrite()
{
    std::unique_lock lock(m_SendMutex);
    m_SendIdle.wait(lock, [this] { return !m_Writing; });
}

void PortSession::stop()
{
    {
        const std::lock_guard lock(m_StopMutex);
        if (m_Stopped) {
            return;
        }
        m_Stopped = true;
    }
    m_Delivers = false;
    if (m_SwitchThread.joinable()) {
        m_SwitchThread.join();
    }
    if (m_ReceiveThread.joinable()) {
        m_Receiving = false;
        m_ReceivePause.interrupt();
        m_ReceiveThread.join();
    }
    {
        const std::lock_guard lock(m_SendMutex);
        m_SendStopping = true;
        detachSending(false);
    }
    m_SendWake.notify_all();
    waitForWrite();
    if (m_SendThread.joinable()) {
        m_SendThread.join();
    }
    const std::lock_guard lock(m_PortMutex);
    if (m_SerialPort) {
        m_SerialPort->close();
    }
}

} // namespace vellmar
