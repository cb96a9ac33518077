// SPDX-License-Identifier: MIT
// The vellmar program itself, as a child process, where no window can be
// shown: its console lines, its silence on standard error, its exit status.
#include "ChildProcess.h"
#include "ConsoleLines.h"
#include "Environment.h"
#include "Pty.h"
#include "ScratchFolder.h"
#include "WindowSystem.h"

#include <gtest/gtest.h>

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

TEST_P(ProgramTest, EndsAsExpected)
{
    const ProgramCase& row = GetParam();
    ScratchFolder folder;
    const Pty com1;
    mapPorts(row.com1Available ? std::map<int, const Pty*>{{1, &com1}} : std::map<int, const Pty*>{});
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
                    {kSearchingLine, openingLine(1), vellmar::kNoWindowLine}, 1},
        ProgramCase{"PortAndADisplayThatDoesNotAnswer", true,
                    {{"DISPLAY", ":4711"}, {"QT_QPA_PLATFORM", "xcb"}}, {},
                    {kSearchingLine, openingLine(1), vellmar::kNoWindowLine}, 1}),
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
    EXPECT_EQ(outcome.out[0], kSearchingLine);
    EXPECT_EQ(outcome.out[1].rfind("vellmar: ", 0), 0u) << outcome.out[1];
    EXPECT_NE(outcome.out[1].find("libdashkin"), std::string::npos) << outcome.out[1];
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
}

} // namespace
