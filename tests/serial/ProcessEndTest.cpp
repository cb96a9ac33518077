// SPDX-License-Identifier: MIT
// Ending a process on a signal, in a child process each time: the signals'
// dispositions and the ending are the whole process's.
#include "Dashkin.h"
#include "ProcessEnd.h"
#include "Environment.h"
#include "ForkedChild.h"
#include "Locks.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace vellmar::test;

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
    ForkedChild child([](int report) {
        Dashkin port(1);
        if (!port.isValid()) {
            return 2;
        }
        dashkin::endProcessOnSignals();
        [[maybe_unused]] auto sent = ::write(report, "o", 1);
        bool full = false;
        for (;;) {
            // Once the line is full, each write waits its whole bound.
            if (!port.writeByte('w') && !full) {
                full = true;
                sent = ::write(report, "f", 1);
            }
        }
    });
    ASSERT_EQ(child.readReport(1), "o");
    EXPECT_EQ(lockFileOf(pty.slavePath()), lockFileContent(child.pid()));
    ASSERT_EQ(child.readReport(1), "f") << "the line never filled";
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.waitExit(), 128 + SIGTERM);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(sameTermios(after, before));
    EXPECT_EQ(lockFileOf(pty.slavePath()), std::nullopt);
    EXPECT_TRUE(flockIsFree(pty.slavePath()));
}

} // namespace
