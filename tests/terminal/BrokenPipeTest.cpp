// SPDX-License-Identifier: MIT
// vellmar with no one left reading its console: a line that cannot be
// written is dropped, and the program goes on.
#include "ChildProcess.h"
#include "Environment.h"
#include "Pty.h"

#include <gtest/gtest.h>

namespace {

// Without a display it prints three lines and ends with its own status;
// SIGPIPE would end it at the first.
TEST(TerminalWithItsConsoleGone, GoesOnToItsOwnEnd)
{
    const vellmar::test::Pty com1{vellmar::test::Pty::Line::AsMade};
    vellmar::test::ChildProcess vellmar(VELLMAR_PROGRAM,
                                        vellmar::test::safePorts({{"DASHKIN_COM1", com1.slavePath()}}));
    vellmar.closeStdout();
    EXPECT_EQ(vellmar.waitExit(), 1);
    EXPECT_EQ(vellmar.allStderr(), "");
}

} // namespace
