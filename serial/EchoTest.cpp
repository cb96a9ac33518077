// SPDX-License-Identifier: MIT
// dashkin-echo: exercises the port class over Com 2 without the window. The
// person at the far end types five letters, which are echoed one by one, then
// ten more bytes, which come back in one message.
#include "Console.h"
#include "Dashkin.h"
#include "NativeLibrary.h"
#include "ProcessEnd.h"

#include <cstdlib>
#include <string>

int main(int /*argc*/, char** /*argv*/)
{
    // A console that went away costs its lines, not the test.
    dashkin::ignoreBrokenPipe();
    // Ctrl+C, a kill or a hang-up while the test waits puts the port back
    // as it was found.
    dashkin::endProcessOnSignals();
    try {
        Dashkin port(2);
        if (!port.isValid()) {
            // The port class has said why; a test that cannot run must not
            // end like one that passed.
            return 1;
        }
        port.writeString("\n\r\n\rType in a few letters input\n\r");
        for (int i = 0; i < 5; ++i) {
            const int letter = port.readByte();
            port.writeByte(letter);
            dashkin::printLine("You typed in a letter with ASCII value:  '" + std::to_string(letter) + "\"");
        }
        port.writeString("\n\rThank you.  Type in some more intput\n\r");
        port.waitForData(10);
        const std::string input = port.readString();
        port.writeString("You typed in:  " + input);
        dashkin::printLine("You typed in:  \"" + input + "\"");
        std::exit(0);
    } catch (const dashkin::LibraryLoadError& error) {
        dashkin::printLine(std::string("dashkin-echo: ") + error.what());
        return 1;
    }
}
