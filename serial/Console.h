// SPDX-License-Identifier: MIT
// The programs' console: every line that the port class, the echo test and
// the terminal print goes through printLine, so that all of them reach
// standard output whole and in order, and none standard error.
#pragma once

#include <string_view>

namespace dashkin {

// Every diagnostic is one whole line on standard output, flushed at once, so
// that lines from two threads never interleave and nothing waits in a buffer.
void printLine(std::string_view line);

} // namespace dashkin
