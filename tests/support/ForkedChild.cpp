// SPDX-License-Identifier: MIT
#include "ForkedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vellmar::test {

// Forks the process and runs the body in the copy, with a pipe to carry its report back.
// waitExit() does not read that pipe, so a report larger than the pipe holds has to be read first,
// or the child blocks in its write. m_Reaped records that the child has been waited for, which
// keeps the destructor from signalling a pid that may be in use again.
ForkedChild::ForkedChild(const std::function<int(int report)>& body)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // Whatever waits in the buffer would be printed twice.
    std::fflush(stdout);
    m_Pid = ::fork();
    if (m_Pid == 0) {
        ::close(report[0]);
        ::_exit(body(report[1]));
    }
    ::close(report[1]);
    // With the parent's copy of the write end closed, the child's exit can end the report.
    m_Report = report[0];
    if (m_Pid < 0) {
        ADD_FAILURE() << "fork failed";
    }
}

ForkedChild::~ForkedChild()
{
    if (m_Pid > 0 && !m_Reaped) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
    }
    if (m_Report >= 0) {
        ::close(m_Report);
    }
}

std::string ForkedChild::readReport(std::size_t count, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.size() < count) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{m_Report, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            break;
        }
        char buffer[256];
        // Never asks for more than is missing, so later bytes stay in the pipe for the next call:
        // with count 10 and 4 bytes here, it asks for 6.
        const ssize_t n = ::read(m_Report, buffer, std::min(sizeof buffer, count - text.size()));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<int> ForkedChild::waitExit(std::chrono::milliseconds timeout)
{
    // A repeated call returns the result kept from the first.
    if (m_Pid <= 0 || m_Reaped) {
        return m_Exit;
    }
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(m_Pid, &status, WNOHANG) == m_Pid; }, timeout);
    if (!ended) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
    }
    m_Reaped = true;
    if (ended && WIFEXITED(status)) {
        m_Exit = WEXITSTATUS(status);
    }
    return m_Exit;
}

} // namespace vellmar::test
