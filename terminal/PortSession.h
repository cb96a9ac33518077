// SPDX-License-Identifier: MIT
// The one place where the terminal's threads meet.
//
// A session holds the current port and threads of its own: the receive
// thread reads the port every 50 ms, the send thread writes typed bytes to
// it, so that a line that does not take them never holds up the window, and
// each port switch closes the old port and opens the new one on a thread of
// its own, since a port on the network can take seconds for either.
// What arrives is handed to the event thread (the thread that made the
// session) and turned into shown text there, in order; a port switch shows
// what the old port had received but not yet handed out before anything of
// the new one. The receive thread also asks the port after each read
// whether its device has gone or come back, and says so once on the console.
#pragma once

#include "Dashkin.h"
#include "Interrupt.h"
#include "ReceiveDisplay.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace vellmar {

class PortSession {
public:
    // Called on the event thread with each piece of shown text, in order.
    using Shown = std::function<void(const QString& text)>;

    explicit PortSession(Shown shown);
    ~PortSession();

    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // Closes the current port and makes a new one for `portNumber` the
    // current port, also when it did not open, on the session's own thread,
    // and returns at once; `ended` then runs on the event thread, unless the
    // session has stopped. What the old port had received is still shown;
    // bytes still waiting to be sent to it are dropped, and bytes sent
    // while the switch runs go to the new port once it is open (nowhere if
    // it does not open). One switch at a time. Event thread.
    void beginOpen(std::int32_t portNumber, std::function<void()> ended);
    // Whether a switch is under way.
    bool switching();
    // Whether the current port opened; false while a switch is under way.
    // What the last switch threw instead (a native library that cannot be
    // loaded) is thrown here, once.
    bool opened();
    // beginOpen(), waited for: true when the new port opened. For a caller
    // with no window to keep going.
    bool open(std::int32_t portNumber);
    // Starts the receive and send threads; open() may be called before.
    void start();
    // Queues bytes for the current port and returns at once; they go out in
    // order, each by a writeByte of its own. Event thread.
    void send(std::string_view bytes);
    // Ends the session's threads and closes the port. A switch under way
    // ends first, and so does a write, within the native library's bounds;
    // bytes still waiting to be sent are dropped. Safe to call more than
    // once and from any thread but the session's own (its callbacks).
    void stop();

private:
    // Bytes read and not yet shown, with the port each piece came from.
    struct Handover {
        std::string bytes;
        std::vector<std::pair<std::int32_t, std::size_t>> pieces;

        void add(std::int32_t port, std::string&& more);
        void clear();
    };

    // On the switch thread: true when the new port opened.
    bool switchTo(std::int32_t portNumber);
    void receiveLoop();
    // Under m_PortMutex, right after a read of the current port: the console
    // line to print when its device has gone or come back, else empty.
    std::string noticeAway();
    void sendLoop();
    void handOver(std::int32_t port, std::string&& bytes);
    // Under m_HandoverMutex.
    void postDelivery();
    void deliver();
    // Under m_SendMutex: what waits to be sent is dropped and nothing more
    // goes to the current port; with `hold`, bytes sent from now on wait for
    // the port that a switch opens.
    void detachSending(bool hold);
    // Returns once the send thread is in no write: a port must not be
    // closed under one.
    void waitForWrite();

    const Shown m_Shown;

    // The current port and its number, under m_PortMutex: held by each
    // read and by the whole of a switch.
    std::mutex m_PortMutex;
    std::unique_ptr<Dashkin> m_SerialPort;
    std::int32_t m_PortNumber = 0;
    // Whether the receive thread last found the current port's device gone;
    // a new port starts as present.
    bool m_PortAway = false;

    std::thread m_ReceiveThread;
    std::atomic<bool> m_Receiving{false};
    // The receive thread's pause, here beside the rest of what its pass
    // touches rather than in a page of its own.
    dashkin::Pause m_ReceivePause;

    // Under m_HandoverMutex; a queued call is on its way while m_Posted.
    std::mutex m_HandoverMutex;
    Handover m_Incoming;
    bool m_Posted = false;
    bool m_Started = false;

    // The event thread's side.
    std::unique_ptr<QObject> m_Receiver;
    Handover m_Delivering;
    QString m_ShownText;
    ReceiveDisplay m_Display;
    std::int32_t m_DisplayedPort = 0;
    std::atomic<bool> m_Delivers{true};

    // The switch under way, if any, and how the last one ended; under
    // m_SwitchMutex.
    std::thread m_SwitchThread;
    std::mutex m_SwitchMutex;
    std::condition_variable m_SwitchEnded;
    bool m_Switching = false;
    bool m_Opened = false;
    std::exception_ptr m_SwitchFailure;

    // The sending side, under m_SendMutex. m_SendPort is the port bytes go
    // to (none while a switch runs or the port did not open); bytes sent
    // while m_SendHeld wait for the port a switch opens; m_Writing while the
    // send thread is in a write.
    std::mutex m_SendMutex;
    std::condition_variable m_SendWake;
    std::condition_variable m_SendIdle;
    std::string m_Pending;
    std::size_t m_PendingHead = 0;
    Dashkin* m_SendPort = nullptr;
    bool m_SendHeld = false;
    bool m_Writing = false;
    bool m_SendStopping = false;
    std::thread m_SendThread;

    std::mutex m_StopMutex;
    bool m_Stopped = false;
};

} // namespace vellmar
