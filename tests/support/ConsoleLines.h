// SPDX-License-Identifier: MIT
// The lines the port class, the echo test and the terminal print on the
// console, written out here once as the tests expect them, letter for
// letter: the misspellings and the trailing space are part of the lines.
#pragma once

#include <string>
#include <vector>

namespace vellmar::test {

// The port class.
inline const std::string kNoStreamLine = "###ERROR:  You can't get input stream because serial port wasn't opened";
inline const std::string kCouldNotOpenLine = "###ERROR:  Couldn't open requested port ";
// All that a port that does not open prints, in order.
inline const std::vector<std::string> kOpenFailureLines{kNoStreamLine, kNoStreamLine, kCouldNotOpenLine};
inline const std::string kThreadInterruptedLine = "#### Thread interrupted -- could be big trouble";

// Lines as they stand on the console, each with its line end.
inline std::string consoleText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The echo test.
inline std::string letterLine(int value)
{
    return "You typed in a letter with ASCII value:  '" + std::to_string(value) + "\"";
}
inline std::string typedLine(const std::string& input) { return "You typed in:  \"" + input + "\""; }

// The terminal.
inline const std::string kSearchingLine = "preferences file 'Vellmar.pref' not found / didn't open or there was a "
                                          "problem opening serial port.  Searching for serial port";
inline std::string openingLine(int port) { return "Opening serial port Comm" + std::to_string(port); }
inline const std::string kNoPortLine = "Couldn't open any serial ports";
inline const std::string kRevertingLine = "Requsted serial port couldn't be opened -- reverting";
inline const std::string kNotRestoredLine = "Couldn't restore previous serial port.  You're hosed";

} // namespace vellmar::test
