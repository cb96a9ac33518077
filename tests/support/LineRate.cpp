// SPDX-License-Identifier: MIT
#include "LineRate.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace vellmar::test {

// Reads and sets a terminal's rate through the kernel's termios2, whose two speed fields hold
// plain numbers.
std::uint32_t lineRate(int terminal)
{
    termios2 settings{};
    EXPECT_EQ(::ioctl(terminal, TCGETS2, &settings), 0) << "errno " << errno;
    EXPECT_EQ(settings.c_ispeed, settings.c_ospeed) << "the input runs at another rate";
    return settings.c_ospeed;
}

void setLineRate(int terminal, std::uint32_t rate)
{
    termios2 settings{};
    ASSERT_EQ(::ioctl(terminal, TCGETS2, &settings), 0) << "errno " << errno;
    // BOTHER makes the kernel take the rate from the speed fields instead of a symbolic code; the
    // remaining flags stay as they were read.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD)) | BOTHER;
    settings.c_ispeed = settings.c_ospeed = rate;
    ASSERT_EQ(::ioctl(terminal, TCSETS2, &settings), 0) << "errno " << errno;
}

} // namespace vellmar::test
