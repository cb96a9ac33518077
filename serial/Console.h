// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace dashkin {

// Every diagnostic is one whole line on standard output, flushed at once, so
// that lines from two threads never interleave and nothing waits in a buffer.
void printLine(std::string_view line);

} // namespace dashkin
