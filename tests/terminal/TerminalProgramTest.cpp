// SPDX-License-Identifier: MIT
// The vellmar program itself, as a child process: where no window can be
// shown, and ended by a signal. Its console lines, its silence on standard
// error, its exit status, and the port it leaves as it found it.
#include "TerminalTestSupport.h"
#include "TestSupport.h"
#include "WindowSystem.h"

#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <thread>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

struct Outcome {
    int status = -1;
    Lines out;
    std::string err;
};

// Runs the program in the current folder to its end.
Outcome run(const std::string& program, const ProgramRun::Environment& env, const std::vector<std::string>& args = {})
{
    ProgramRun child(program, env, args);
    Outcome outcome;
    outcome.status = child.wait();
    outcome.out = child.lines();
    outcome.err = child.errorText();
    return outcome;
}

const std::string kFallback = "preferences file 'Vellmar.pref' not found / didn't open or there was a "
                              "problem opening serial port.  Searching for serial port";

struct ProgramCase {
    const char* name;
    bool com1Available;
    std::vector<std::pair<std::string, std::string>> display;
    std::vector<std::string> args;
    Lines lines;
    int status;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

Lines noPortLines()
{
    Lines lines{kFallback};
    for (int i = 0; i < 5; ++i) {
        for (const std::string& line : openFailureLines()) {
            lines.push_back(line);
        }
    }
    lines.push_back("Couldn't open any serial ports");
    return lines;
}

const std::vector<std::pair<std::string, std::string>> kNoDisplay{
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

// Once the program has ended: the settings it found, no lock of any kind.
void expectPutBack(const PtyPort& port, const termios& before)
{
    EXPECT_TRUE(testsupport::sameTermios(port.settings(), before));
    EXPECT_EQ(testsupport::lockFileOf(port.path()), std::nullopt);
    EXPECT_TRUE(port.lockIsFree());
}

TEST_P(ProgramTest, EndsAsExpected)
{
    const ProgramCase& row = GetParam();
    ScratchFolder folder;
    PtyPort com1;
    const termios before = com1.settings();
    mapPorts(row.com1Available ? std::map<int, const PtyPort*>{{1, &com1}} : std::map<int, const PtyPort*>{});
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
                    {kFallback, "Opening serial port Comm1", vellmar::kNoWindowLine}, 1},
        // The toolkit gives up inside its own start, with the port open.
        ProgramCase{"PortAndADisplayThatDoesNotAnswer", true,
                    {{"DISPLAY", ":4711"}, {"QT_QPA_PLATFORM", "xcb"}}, {},
                    {kFallback, "Opening serial port Comm1", vellmar::kNoWindowLine}, 1}),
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
    PtyPort com1;
    const termios before = com1.settings();
    mapPorts({{1, &com1}});
    if (row.whileReceiving) {
        // Waiting on the port before the program starts: a byte written to
        // a pseudo-terminal reaches its port end a moment later, so "none
        // unread" right after the write would prove nothing.
        com1.send("x");
        ASSERT_TRUE(testsupport::waitUntil([&] { return com1.unread() == 1; }, std::chrono::seconds(10)));
    }
    ProgramRun vellmar(VELLMAR_PROGRAM, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(vellmar.waitForLine("Opening serial port Comm1"));
    if (row.whileReceiving) {
        // Read by the receive loop, which starts once the window is up.
        ASSERT_TRUE(testsupport::waitUntil([&] { return com1.unread() == 0; }, std::chrono::seconds(30)));
    }
    EXPECT_FALSE(testsupport::sameTermios(com1.settings(), before));
    EXPECT_EQ(testsupport::lockFileOf(com1.path()), testsupport::lockFileContent(vellmar.pid()));
    ASSERT_EQ(::kill(vellmar.pid(), row.signal), 0);
    EXPECT_EQ(vellmar.wait(), 128 + row.signal);
    EXPECT_FALSE(vellmar.endedBySignal());
    expectPutBack(com1, before);
    EXPECT_FALSE(folder.read("Vellmar.pref").has_value());
    EXPECT_EQ(vellmar.lines(), (Lines{kFallback, "Opening serial port Comm1"}));
    EXPECT_EQ(vellmar.errorText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalEndedBySignal,
    ::testing::Values(SignalCase{"Term", SIGTERM, true}, SignalCase{"Int", SIGINT, true},
                      SignalCase{"Hup", SIGHUP, true}, SignalCase{"TermWhileStarting", SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(outcome.out[0], kFallback);
    EXPECT_EQ(outcome.out[1].rfind("vellmar: ", 0), 0u) << outcome.out[1];
    EXPECT_NE(outcome.out[1].find("libdashkin"), std::string::npos) << outcome.out[1];
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
}

} // namespace
