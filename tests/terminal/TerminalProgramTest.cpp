// SPDX-License-Identifier: MIT
// The vellmar program itself, as a child process: where no window can be
// shown, and ended by a signal. Its console lines, its silence on standard
// error, its exit status, and the port it leaves as it found it.
#include "ChildProcess.h"
#include "ConsoleLines.h"
#include "Environment.h"
#include "Locks.h"
#include "Pty.h"
#include "ScratchFolder.h"
#include "SilentServer.h"
#include "WindowSystem.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <filesystem>
#include <optional>
#include <ostream>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

using Changes = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    std::optional<int> status;
    Lines out;
    std::string err;
};

// Runs the program in the current folder to its end, in this process's
// environment with the given changes.
Outcome run(const std::string& program, const Changes& changes, const std::vector<std::string>& args = {})
{
    ChildProcess child(program, inheritedEnvironment(changes), args);
    Outcome outcome;
    outcome.status = child.waitExit(60s);
    outcome.out = child.lines();
    outcome.err = child.allStderr();
    return outcome;
}

struct ProgramCase {
    const char* name;
    bool com1Available;
    Changes display;
    std::vector<std::string> args;
    Lines lines;
    int status;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

Lines noPortLines()
{
    Lines lines{kSearchingLine};
    for (int i = 0; i < 5; ++i) {
        lines.insert(lines.end(), kOpenFailureLines.begin(), kOpenFailureLines.end());
    }
    lines.push_back(kNoPortLine);
    return lines;
}

const Changes kNoDisplay{
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

// How many of the bytes sent the terminal has not read yet.
int unread(const Pty& pty)
{
    int waiting = 0;
    EXPECT_EQ(::ioctl(pty.slave(), FIONREAD, &waiting), 0);
    return waiting;
}

TEST_P(ProgramTest, EndsAsExpected)
{
    const ProgramCase& row = GetParam();
    ScratchFolder folder;
    const Pty com1;
    const termios before = lineSettings(com1);
    mapPorts(row.com1Available ? std::map<int, const Pty*>{{1, &com1}} : std::map<int, const Pty*>{});
    const Outcome outcome = run(VELLMAR_PROGRAM, row.display, row.args);
    EXPECT_EQ(outcome.out, row.lines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_FALSE(folder.read("Vellmar.pref").has_value());
    if (row.com1Available) {
        // A lock file of that name is only ours while we map the port: the
        // lock folder is the whole machine's.
        expectPutBack(com1, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoPortAtAllAndNoDisplay", false, kNoDisplay, {}, noPortLines(), 1},
        ProgramCase{"NoPortWithArgumentsChangesNothing", false, kNoDisplay, {"--port", "3", "x"}, noPortLines(), 1},
        ProgramCase{"PortButNoDisplay", true, kNoDisplay, {},
                    {kSearchingLine, openingLine(1), vellmar::kNoWindowLine}, 1},
        // The toolkit gives up inside its own start, with the port open.
        ProgramCase{"PortAndADisplayThatDoesNotAnswer", true,
                    {{"DISPLAY", ":4711"}, {"QT_QPA_PLATFORM", "xcb"}}, {},
                    {kSearchingLine, openingLine(1), vellmar::kNoWindowLine}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    int signal;
    bool whileReceiving; // else as soon as the port is open, while the window is being built
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class TerminalEndedBySignal : public ::testing::TestWithParam<SignalCase> {};

// A kill, Ctrl+C in its shell or its terminal emulator closing: the receive
// loop stops, the port is put back as it was found and let go, nothing is
// saved, and the status is 128 + the signal's own, from an exit of its own.
TEST_P(TerminalEndedBySignal, PutsThePortBackSavesNothingAndEndsWithTheSignalsStatus)
{
    const SignalCase& row = GetParam();
    ScratchFolder folder;
    const Pty com1;
    const termios before = lineSettings(com1);
    mapPorts({{1, &com1}});
    if (row.whileReceiving) {
        // Waiting on the port before the program starts: a byte written to
        // a pseudo-terminal reaches its port end a moment later, so "none
        // unread" right after the write would prove nothing.
        com1.send("x");
        ASSERT_TRUE(waitUntil([&] { return unread(com1) == 1; }));
    }
    ChildProcess vellmar(VELLMAR_PROGRAM, inheritedEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_TRUE(vellmar.waitForLine(openingLine(1), 30s));
    if (row.whileReceiving) {
        // Read by the receive loop, which starts once the window is up.
        ASSERT_TRUE(waitUntil([&] { return unread(com1) == 0; }, 30s));
    }
    EXPECT_FALSE(sameTermios(lineSettings(com1), before));
    EXPECT_EQ(lockFileOf(com1.slavePath()), lockFileContent(vellmar.pid()));
    ASSERT_EQ(::kill(vellmar.pid(), row.signal), 0);
    // Nothing, were it a death by the signal rather than an exit of its own.
    EXPECT_EQ(vellmar.waitExit(60s), 128 + row.signal);
    expectPutBack(com1, before);
    EXPECT_FALSE(folder.read("Vellmar.pref").has_value());
    EXPECT_EQ(vellmar.lines(), (Lines{kSearchingLine, openingLine(1)}));
    EXPECT_EQ(vellmar.allStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalEndedBySignal,
    ::testing::Values(SignalCase{"Term", SIGTERM, true}, SignalCase{"Int", SIGINT, true},
                      SignalCase{"Hup", SIGHUP, true}, SignalCase{"TermWhileStarting", SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Com 1 is on a server that never answers, so its open at start-up waits
// for its whole bound (3 s): a signal meanwhile ends the program at once,
// in order, with the signal's status, and leaves the open behind.
TEST(TerminalProgram, ASignalDuringARemoteOpenAtStartUpEndsItAtOnce)
{
    ScratchFolder folder;
    SilentServer server;
    mapPorts({});
    const ScopedEnv com1("DASHKIN_COM1", server.mapping());
    ChildProcess vellmar(VELLMAR_PROGRAM, inheritedEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_TRUE(server.waitForClient(30s));
    ASSERT_EQ(::kill(vellmar.pid(), SIGTERM), 0);
    const auto signalled = SilentServer::Clock::now();
    EXPECT_EQ(vellmar.waitExit(60s), 128 + SIGTERM);
    const auto gone = server.waitForClientGone();
    ASSERT_TRUE(gone);
    // Generous, and still well short of what waiting for the open takes.
    EXPECT_LT(*gone - signalled, 2s);
    EXPECT_EQ(vellmar.lines(), Lines{kSearchingLine});
    EXPECT_EQ(vellmar.allStderr(), "");
    EXPECT_FALSE(folder.read("Vellmar.pref").has_value());
}

TEST(TerminalProgram, MissingNativeLibraryIsOneLineAndStatus1)
{
    ScratchFolder folder;
    mapPorts({});
    // A copy of the program with no library beside it.
    std::filesystem::create_directory(folder.path() / "bin");
    const std::filesystem::path copy = folder.path() / "bin" / "vellmar";
    std::filesystem::copy_file(VELLMAR_PROGRAM, copy);
    const Outcome outcome = run(copy.string(), kNoDisplay);
    // No preferences file, so the search starts and its first port fails to load.
    ASSERT_EQ(outcome.out.size(), 2u);
    EXPECT_EQ(outcome.out[0], kSearchingLine);
    EXPECT_EQ(outcome.out[1].rfind("vellmar: ", 0), 0u) << outcome.out[1];
    EXPECT_NE(outcome.out[1].find("libdashkin"), std::string::npos) << outcome.out[1];
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
}

} // namespace
