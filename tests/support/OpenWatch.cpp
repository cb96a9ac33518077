// SPDX-License-Identifier: MIT
#include "OpenWatch.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace vellmar::test {

// Watches one path through a non-blocking inotify descriptor, so asking whether it was opened
// never waits.
OpenWatch::OpenWatch(const std::string& path) : m_Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    EXPECT_GE(inotify_add_watch(m_Fd, path.c_str(), IN_OPEN), 0) << path << ": errno " << errno;
}

OpenWatch::~OpenWatch() { ::close(m_Fd); }

bool OpenWatch::opened() const
{
    alignas(inotify_event) char buffer[4096];
    // Reading takes events off the queue, so a second call reports only opens since the first.
    return ::read(m_Fd, buffer, sizeof buffer) > 0;
}

} // namespace vellmar::test
