// SPDX-License-Identifier: MIT
#include "Locks.h"

#include "Pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vellmar::test {

// Looks at a device's locks from outside. lockFilePathOf() derives the path that lockFileOf()
// reads, flockIsFree() briefly tries to take the other lock, and expectPutBack() checks both
// together with the line settings.
std::filesystem::path lockFolder()
{
    return std::filesystem::is_directory("/run/lock") ? "/run/lock" : "/var/lock";
}

std::filesystem::path lockFilePathOf(const std::string& device)
{
    std::error_code error;
    // Follows symbolic links, so a link and its device share one lock file.
    const std::filesystem::path real = std::filesystem::weakly_canonical(device, error);
    std::string name = (error ? std::filesystem::path(device) : real).string();
    if (name.starts_with("/dev/")) {
        name = name.substr(5);
        std::replace(name.begin(), name.end(), '/', '_');
    } else {
        name = std::filesystem::path(name).filename().string();
    }
    return lockFolder() / ("LCK.." + name);
}

std::optional<std::string> lockFileOf(const std::string& device)
{
    std::ifstream in(lockFilePathOf(device), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lockFileContent(int pid)
{
    const std::string digits = std::to_string(pid);
    // Right-aligned in ten columns: 1234 becomes six spaces, the four digits and a line end. The
    // min keeps the unsigned subtraction from wrapping.
    return std::string(10 - std::min<std::size_t>(10, digits.size()), ' ') + digits + "\n";
}

bool flockIsFree(const std::string& device)
{
    // O_NOCTTY keeps the device from becoming our controlling terminal, and O_NONBLOCK keeps open
    // from waiting for a carrier.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened counts as not free. A lock taken here goes with the close
    // below.
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

void expectPutBack(const Pty& port, const termios& before)
{
    EXPECT_TRUE(sameTermios(lineSettings(port), before));
    EXPECT_EQ(lockFileOf(port.slavePath()), std::nullopt);
    EXPECT_TRUE(flockIsFree(port.slavePath()));
}

} // namespace vellmar::test
