// SPDX-License-Identifier: MIT
// A terminal's rate in bits per second as the kernel holds it, also one
// without a symbolic speed, which termios can neither tell nor set. Apart from Pty.h:
// the kernel's termios header clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace vellmar::test {

// Fails the test when the input runs at another rate than the output.
std::uint32_t lineRate(int terminal);
// Sets both rates as a number, as another program may have left them.
void setLineRate(int terminal, std::uint32_t rate);

} // namespace vellmar::test
