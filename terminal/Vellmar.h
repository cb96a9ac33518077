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
class QMainWindow;
class QPlainTextEdit;

namespace vellmar {
class ReceiveView;
}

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
    void endProcess(int status);

    // Kept first so that it is destroyed after every widget.
    std::unique_ptr<QApplication> m_Application;

    QMainWindow* m_Frame = nullptr;
    vellmar::ReceiveView* m_TextInput = nullptr;
    QPlainTextEdit* m_TextOutput = nullptr;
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
};
