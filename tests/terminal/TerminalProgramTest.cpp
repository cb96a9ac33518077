// SPDX-License-Identifier: MIT
// The vellmar program itself, as a child process, where no window can be
// shown: its console lines, its silence on standard error, its exit status.
#include "TerminalTestSupport.h"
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

TEST_P(ProgramTest, EndsAsExpected)
{
    const ProgramCase& row = GetParam();
    ScratchFolder folder;
    PtyPort com1;
    mapPorts(row.com1Available ? std::map<int, const PtyPort*>{{1, &com1}} : std::map<int, const PtyPort*>{});
    const Outcome outcome = run(VELLMAR_PROGRAM, row.display, row.args);
    EXPECT_EQ(outcome.out, row.lines);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_FALSE(folder.read("Vellmar.pref").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoPortAtAllAndNoDisplay", false, kNoDisplay, {}, noPortLines(), 0},
        ProgramCase{"NoPortWithArgumentsChangesNothing", false, kNoDisplay, {"--port", "3", "x"}, noPortLines(), 0},
        ProgramCase{"PortButNoDisplay", true, kNoDisplay, {},
                    {kFallback, "Opening serial port Comm1", vellmar::kNoWindowLine}, 1},
        ProgramCase{"PortAndADisplayThatDoesNotAnswer", true,
                    {{"DISPLAY", ":4711"}, {"QT_QPA_PLATFORM", "xcb"}}, {},
                    {kFallback, "Opening serial port Comm1", vellmar::kNoWindowLine}, 1}),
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
