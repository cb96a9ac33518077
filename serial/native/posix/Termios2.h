// SPDX-License-Identifier: MIT
// The kernel's termios2 (Linux): termios with both rates as numbers, the
// only way to set a rate that has no symbolic speed. Declared here byte for
// byte because the kernel's header clashes with <termios.h>; Termios2.cpp,
// which sees the kernel's own, checks the layout and the constants.
#pragma once

#include <cstdint>

namespace dashkin::native {

struct Termios2 {
    std::uint32_t c_iflag;
    std::uint32_t c_oflag;
    std::uint32_t c_cflag;
    std::uint32_t c_lflag;
    std::uint8_t c_line;
    std::uint8_t c_cc[19];
    std::uint32_t c_ispeed;
    std::uint32_t c_ospeed;
};

// The code in c_cflag's speed field that says the rate is the number in
// c_ospeed (BOTHER).
inline constexpr std::uint32_t kSpeedAsNumber = 0x1000;

// The settings now, and new ones at once; false on failure, with errno.
bool getTermios2(int fd, Termios2& settings);
bool setTermios2(int fd, const Termios2& settings);

} // namespace dashkin::native
