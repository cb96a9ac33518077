// SPDX-License-Identifier: MIT
#include "ProcessEnd.h"

#include <windows.h>

namespace dashkin {

namespace {

// Runs on a thread of its own that the system starts for the event, so the
// ending may wait for port operations there.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        endProcess(static_cast<int>(STATUS_CONTROL_C_EXIT));
    default:
        return FALSE;
    }
}

} // namespace

void ignoreBrokenPipe() {}

void endProcessOnSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

} // namespace dashkin
