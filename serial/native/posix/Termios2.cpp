// SPDX-License-Identifier: MIT
#include "Termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <bit>
#include <cstddef>

namespace dashkin::native {

namespace {

using Kernel = struct termios2;

// std::bit_cast demands equal sizes but not equal field order, so each offset is checked too: a
// field out of place would otherwise compile and set the wrong thing.
static_assert(sizeof(Termios2) == sizeof(Kernel));
static_assert(offsetof(Termios2, c_iflag) == offsetof(Kernel, c_iflag));
static_assert(offsetof(Termios2, c_oflag) == offsetof(Kernel, c_oflag));
static_assert(offsetof(Termios2, c_cflag) == offsetof(Kernel, c_cflag));
static_assert(offsetof(Termios2, c_lflag) == offsetof(Kernel, c_lflag));
static_assert(offsetof(Termios2, c_line) == offsetof(Kernel, c_line));
static_assert(offsetof(Termios2, c_cc) == offsetof(Kernel, c_cc) && sizeof(Termios2::c_cc) == sizeof(Kernel::c_cc));
static_assert(offsetof(Termios2, c_ispeed) == offsetof(Kernel, c_ispeed));
static_assert(offsetof(Termios2, c_ospeed) == offsetof(Kernel, c_ospeed));
static_assert(kSpeedAsNumber == BOTHER);

} // namespace

bool getTermios2(int fd, Termios2& settings)
{
    // Filled separately, so settings is left untouched when the ioctl fails.
    Kernel kernel{};
    if (ioctl(fd, TCGETS2, &kernel) != 0) {
        return false;
    }
    settings = std::bit_cast<Termios2>(kernel);
    return true;
}

bool setTermios2(int fd, const Termios2& settings)
{
    const auto kernel = std::bit_cast<Kernel>(settings);
    // TCSETS2 does not wait for pending output to drain. Success does not prove that the driver
    // kept each value; reading them back with getTermios2 does.
    return ioctl(fd, TCSETS2, &kernel) == 0;
}

} // namespace dashkin::native
