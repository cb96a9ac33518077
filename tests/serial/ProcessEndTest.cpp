// SPDX-License-Identifier: MIT
// Ending a process on a signal, in a child process each time: the signals'
// dispositions and the ending are the whole process's.
#include "Dashkin.h"
#include "ProcessEnd.h"
#include "Environment.h"
#include "Locks.h"
#include "Pty.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

using namespace vellmar::test;

// The child's exit status, or -1 when it did not exit by itself in time.
int exitStatusOf(pid_t child)
{
    int status = 0;
    const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One byte from fd within the deadline, or 0.
char readByte(int fd)
{
    pollfd request{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&request, 1, static_cast<int>(kDeadline.count())) > 0 && ::read(fd, &byte, 1) == 1) {
        return byte;
    }
    return 0;
}

// The form an event loop watches: each signal shows as a byte on the
// descriptor, in order, and ends nothing by itself.
TEST(EndSignals, ReachAnEventLoopAsBytesInOrder)
{
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = dashkin::watchEndSignals();
        if (fd < 0 || dashkin::takeEndSignal()) {
            _exit(2);
        }
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            raise(signal);
            pollfd request{fd, POLLIN, 0};
            if (poll(&request, 1, 0) != 1 || dashkin::takeEndSignal() != signal) {
                _exit(3);
            }
        }
        _exit(dashkin::takeEndSignal() ? 4 : 0);
    }
    EXPECT_EQ(exitStatusOf(child), 0);
}

class EndOnSignal : public ::testing::Test {
protected:
    Pty pty{Pty::Line::AsMade};
    ScopedEnv com1{"DASHKIN_COM1", pty.slavePath()};
};

// A write is under way, waiting for room that the far end never makes,
// when the signal comes: the ending waits for it to give up, then puts the
// port back and lets it go, before the process ends.
TEST_F(EndOnSignal, WaitsForAWriteUnderWayThenPutsThePortBack)
{
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        Dashkin port(1);
        if (!port.isValid()) {
            _exit(2);
        }
        dashkin::endProcessOnSignals();
        [[maybe_unused]] auto sent = ::write(report[1], "o", 1);
        bool full = false;
        for (;;) {
            // Once the line is full, each write waits its whole bound.
            if (!port.writeByte('w') && !full) {
                full = true;
                sent = ::write(report[1], "f", 1);
            }
        }
    }
    ::close(report[1]);
    ASSERT_EQ(readByte(report[0]), 'o');
    EXPECT_EQ(lockFileOf(pty.slavePath()), lockFileContent(child));
    ASSERT_EQ(readByte(report[0]), 'f') << "the line never filled";
    ASSERT_EQ(kill(child, SIGTERM), 0);
    EXPECT_EQ(exitStatusOf(child), 128 + SIGTERM);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(sameTermios(after, before));
    EXPECT_EQ(lockFileOf(pty.slavePath()), std::nullopt);
    EXPECT_TRUE(flockIsFree(pty.slavePath()));
    ::close(report[0]);
}

} // namespace
