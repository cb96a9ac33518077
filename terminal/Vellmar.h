// SPDX-License-Identifier: MIT
// The terminal: one window with a typing area above and a receive area
// below, over one serial port.
//
// The window's handlers run on the toolkit's event thread, which is also
// the thread that builds the terminal. The port itself, the receive loop and
// the sending of typed bytes belong to the port session, which hands
// received text back to the event thread.
#pragma once

#include "PortSession.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QApplication;
class QEventLoop;
class QMainWindow;

namespace vellmar {
class ReceiveView;
class TypingArea;
}

class Vellmar {
public:
    static const std::string m_PrefsFileName;

    // The program's entry: builds the one terminal and runs it. The words
    // of the command line are ignored; the toolkit sees only the program's
    // name, so its own options do not act either. SIGTERM, SIGINT and
    // SIGHUP end the process in order at any time (ProcessEnd.h): the
    // receive loop stopped, the port closed, status 128 + the signal's
    // number. Returns the exit status.
    static int main(int argc, char** argv);

    // Chooses and opens the port, then builds the window and starts the
    // receive loop. Uses the running QApplication if there is one, else
    // makes its own once a port is open. Throws Vellmar::ProcessEnd when the
    // process is to end before a window exists.
    Vellmar();
    virtual ~Vellmar();

    Vellmar(const Vellmar&) = delete;
    Vellmar& operator=(const Vellmar&) = delete;

    struct ProcessEnd {
        int status;
    };

    // The four overridable operations, in the order of the class's table of
    // them; two are the terminal's own. The constructor calls its own ones.
    virtual void actionPerformed(QAction* source);

private:
    virtual void initSerialPort();

public:
    virtual void itemStateChanged(QAction* source);

private:
    virtual void updateWindowComponents();

    class KeyListener;
    class FocusListener;
    class WindowListener;
    class ComponentListener;

    void choosePort();
    void createWindow();
    void buildMenus();
    void createTextAreas();
    void attachListeners();
    // What a paste or drop into the typing area sends.
    void textInserted(const QString& text);
    void send(const std::string& bytes);
    // Opens port `number` as the current port; true when it opened.
    bool openPort(std::int32_t number);
    // Ends the event loop with status, or the process at once while a port
    // switch is under way; nothing is saved.
    void endProcess(int status);

    // Kept first so that it is destroyed after every widget.
    std::unique_ptr<QApplication> m_Application;

    QMainWindow* m_Frame = nullptr;
    vellmar::ReceiveView* m_TextInput = nullptr;
    vellmar::TypingArea* m_TextOutput = nullptr;
    std::array<QAction*, 5> m_PortMenuItem{};
    QAction* m_ClearMenuItem = nullptr;
    // Holds m_SerialPort, the current port.
    vellmar::PortSession m_Session;
    std::int32_t m_PortIndex = 0;

    std::unique_ptr<KeyListener> m_KeyListener;
    std::unique_ptr<FocusListener> m_FocusListener;
    std::unique_ptr<WindowListener> m_WindowListener;
    std::unique_ptr<ComponentListener> m_ComponentListener;

    bool m_Ending = false;
    // The loop that runs while a port switch is under way.
    QEventLoop* m_SwitchWait = nullptr;
};
