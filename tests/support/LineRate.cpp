// SPDX-License-Identifier: MIT
#include "LineRate.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace vellmar::test {

std::uint32_t lineRate(int terminal)
{
    termios2 settings{};
    EXPECT_EQ(::ioctl(terminal, TCGETS2, &settings), 0) << "errno " << errno;
    EXPECT_EQ(settings.c_ispeed, settings.c_ospeed) << "the input runs at another rate";
    return settings.c_ospeed;
}

} // namespace vellmar::test
