// SPDX-License-Identifier: MIT
#include "TerminalChecks.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace dashkin::native {

namespace {

// The controlling terminal's device number in /proc/PID/stat (its seventh
// field, in the kernel's own encoding); 0 for none, or a process gone.
unsigned controllingTerminalOf(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char stat[512];
    // One byte is kept back for the terminator. A line cut short does no harm, as the field wanted
    // stands near its start.
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    stat[n] = '\0';
    // The command name before the fields may hold spaces and parentheses.
    const char* fields = std::strrchr(stat, ')');
    // State, parent, process group and session are skipped and do not count towards sscanf's
    // result, so 1 means that the terminal field itself was read.
    unsigned terminal = 0;
    if (fields == nullptr || std::sscanf(fields + 1, " %*c %*d %*d %*d %u", &terminal) != 1) {
        return 0;
    }
    return terminal;
}

struct CloseDirectory {
    void operator()(DIR* directory) const { closedir(directory); }
};

} // namespace

bool isControllingTerminal(dev_t device)
{
    // The low eight bits of the minor number stay at the bottom, the major number starts at bit 8
    // and the rest of the minor at bit 20: major 4, minor 259 (0x103) gives 0x100403.
    const unsigned wanted = (minor(device) & 0xffu) | (major(device) << 8) | ((minor(device) & ~0xffu) << 12);
    // 0 also stands for "no terminal", so it would match any process without one.
    if (wanted == 0) {
        return false;
    }
    const std::unique_ptr<DIR, CloseDirectory> processes(opendir("/proc"));
    if (!processes) {
        return false;
    }
    while (const dirent* entry = readdir(processes.get())) {
        // Only process directories start with a digit. A process that ends during the scan yields
        // 0 and does not match.
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) != 0
            && controllingTerminalOf(entry->d_name) == wanted) {
            return true;
        }
    }
    return false;
}

bool namesPseudoTerminal(const std::string& path)
{
    struct stat link {};
    struct statfs filesystem {};
    // lstat looks at the link itself but statfs follows it, so links have to be ruled out before
    // the file system is asked.
    return lstat(path.c_str(), &link) == 0 && !S_ISLNK(link.st_mode) && statfs(path.c_str(), &filesystem) == 0
           && filesystem.f_type == DEVPTS_SUPER_MAGIC;
}

} // namespace dashkin::native
