// SPDX-License-Identifier: MIT
// The terminal: one window with a typing area above and a receive area
// below, over one serial port.
//
// Threads: the toolkit's event thread is the process's main thread and runs
// the construction and every handler. The receive loop runs on one thread of
// its own, started at the end of the construction. It takes m_SerialPort
// afresh under m_PortMutex on every pass, and a port switch holds the same
// mutex while it replaces the port, so the loop never reads a port that is
// being closed, that did not open, or that is absent; what the old port had
// received but not yet handed out goes to the loop's next pass, ahead of the
// new port's text, so a switch loses nothing. Received text reaches
// the receive area through a locked hand-over and a queued call onto the
// event thread, in order. Ending the process stops and joins the loop before
// any port is closed.
#pragma once

#include "Dashkin.h"
#include "Interrupt.h"
#include "ReceiveDisplay.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QApplication;
class QMainWindow;
class QObject;
class QPlainTextEdit;

class Vellmar {
public:
    static const std::string m_PrefsFileName;

    // The program's entry: builds the one terminal and runs it. The words
    // of the command line are handed to the toolkit and otherwise ignored.
    // Returns the exit status.
    static int main(int argc, char** argv);

    // Chooses and opens the port, then builds the window and starts the
    // receive loop. Uses the running QApplication if there is one, else
    // makes its own once a port is open. Throws Vellmar::ProcessEnd when the
    // process is to end before a window exists.
    Vellmar();
    ~Vellmar();

    Vellmar(const Vellmar&) = delete;
    Vellmar& operator=(const Vellmar&) = delete;

    struct ProcessEnd {
        int status;
    };

    void actionPerformed(QAction* source);
    void itemStateChanged(QAction* source);

private:
    class KeyListener;
    class FocusListener;
    class WindowListener;
    class ComponentListener;

    void initSerialPort();
    void updateWindowComponents();

    void choosePort();
    void createWindow();
    void buildMenus();
    void createTextAreas();
    void attachListeners();

    void startReceiveLoop();
    void stopReceiveLoop();
    void receiveLoop(std::promise<dashkin::InterruptHandle> handle);
    void appendReceived();
    void endProcess(int status);

    // Kept first so that it is destroyed after every widget.
    std::unique_ptr<QApplication> m_Application;

    QMainWindow* m_Frame = nullptr;
    QPlainTextEdit* m_TextInput = nullptr;
    QPlainTextEdit* m_TextOutput = nullptr;
    std::array<QAction*, 5> m_PortMenuItem{};
    QAction* m_ClearMenuItem = nullptr;
    std::unique_ptr<Dashkin> m_SerialPort;
    std::int32_t m_PortIndex = 0;

    std::unique_ptr<KeyListener> m_KeyListener;
    std::unique_ptr<FocusListener> m_FocusListener;
    std::unique_ptr<WindowListener> m_WindowListener;
    std::unique_ptr<ComponentListener> m_ComponentListener;

    // Held by the receive loop over each read and by initSerialPort over the
    // whole replacement of m_SerialPort.
    std::mutex m_PortMutex;
    std::thread m_ReceiveThread;
    std::atomic<bool> m_Receiving{false};
    std::optional<dashkin::InterruptHandle> m_ReceiveInterrupt;
    // The number of the port in m_SerialPort, under m_PortMutex.
    std::int32_t m_ReadingPort = 0;
    // What a port had received but not yet handed out when a switch closed
    // it, with its number; shown by the loop's next pass, before anything
    // the new port reads. Under m_PortMutex.
    std::vector<std::pair<std::int32_t, std::string>> m_ClosedPortText;
    // Text read but not yet shown; a queued call is on its way whenever it
    // is not empty.
    std::mutex m_ReceivedMutex;
    QString m_Received;
    // Lives on the event thread; the loop's queued calls run in its name and
    // are dropped with it.
    std::unique_ptr<QObject> m_Receiver;
    // Used by the receive loop alone, which knows the port of every read.
    vellmar::ReceiveDisplay m_Display;
    std::int32_t m_DisplayedPort = 0;
    bool m_Ending = false;
};
