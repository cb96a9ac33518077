// SPDX-License-Identifier: MIT
// Whole terminals: closed in the middle of a flood, and two started in one
// folder.
#include "ChildProcess.h"
#include "ConsoleLines.h"
#include "Environment.h"
#include "Locks.h"
#include "StressSupport.h"
#include "TerminalWindowSupport.h"
#include "Text.h"
#include "text/ReceiveView.h"

#include <QAction>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

TEST(CloseInFlood, EndsWithStatus0AndSavesTheCurrentPort)
{
    ScratchFolder folder;
    std::array<Pty, 5> ptys;
    mapPorts({{1, &ptys[0]}, {2, &ptys[1]}, {3, &ptys[2]}, {4, &ptys[3]}, {5, &ptys[4]}});
    folder.write("Vellmar.pref", bytes({0, 0, 0, 4}));
    // Under a sanitizer any report ends the child with another status.
    runTerminalToEnd(
        folder,
        [](const Window& window) {
            const auto shows = [&](const char* tag) {
                return window.receive->toPlainText().contains(QString::fromLatin1(tag));
            };
            // Switched once in the flood, then closed while the next pieces
            // are on their way.
            waitFor([&] { return shows("P4 000100"); }, 30000);
            pick(window.ports[1]);
            waitFor([&] { return shows("P2 000100"); }, 30000);
            window.frame->close();
        },
        0, 60000,
        [&ptys] {
            // As fast as the lines take them: far more than one pass reads.
            struct Flood {
                Flood(const Pty& com4, const Pty& com2) : four(com4, 4, 0us), two(com2, 2, 0us) {}
                LineSource four;
                LineSource two;
            };
            return std::make_shared<Flood>(ptys[3], ptys[1]);
        });
    EXPECT_EQ(hex(folder.read("Vellmar.pref").value_or("missing")), "00 00 00 02");
    // The saved port opened without a word, and closing says nothing.
    EXPECT_EQ(childLines(folder), Lines{});
}

// The program itself, twice, on the offscreen platform.
struct TwoCase {
    const char* name;
    std::optional<std::string> prefs;
    Lines firstLines;
    Lines secondLines;
};

void PrintTo(const TwoCase& row, std::ostream* out) { *out << row.name; }

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TwoTerminals : public ::testing::TestWithParam<TwoCase> {};

// The lock file a killed terminal leaves, if it still names that terminal.
void removeLockOf(const ChildProcess& program, const Pty& port)
{
    const std::filesystem::path lock = lockFilePathOf(port.slavePath());
    std::ifstream in(lock);
    pid_t pid = 0;
    if (in >> pid && pid == program.pid()) {
        std::filesystem::remove(lock);
    }
}

TEST_P(TwoTerminals, TheSecondCannotTakeTheFirstOnesPortAndOpensTheNextFree)
{
    const TwoCase& row = GetParam();
    ScratchFolder folder;
    std::array<Pty, 3> ptys;
    // Com 4 and 5 lead nowhere, so the second's search ends at Com 2 or fails.
    mapPorts({{1, &ptys[0]}, {2, &ptys[1]}, {3, &ptys[2]}});
    if (row.prefs) {
        folder.write("Vellmar.pref", *row.prefs);
    }
    const ChildProcess::Environment env = inheritedEnvironment({{"QT_QPA_PLATFORM", "offscreen"}});

    ChildProcess first(VELLMAR_PROGRAM, env);
    ASSERT_TRUE(waitFor([&] { return !flockIsFree(ptys[0].slavePath()); }, 30000)) << "the first never opened Com 1";
    ChildProcess second(VELLMAR_PROGRAM, env);
    EXPECT_TRUE(second.waitForLine(openingLine(2), 30s));
    EXPECT_FALSE(flockIsFree(ptys[1].slavePath()));
    EXPECT_TRUE(flockIsFree(ptys[2].slavePath()));

    if (!row.firstLines.empty()) {
        EXPECT_TRUE(first.waitForLine(row.firstLines.back(), 30s));
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(first.lines(), row.firstLines);
    EXPECT_EQ(second.lines(), row.secondLines);

    first.kill();
    second.kill();
    EXPECT_EQ(first.allStderr(), "");
    EXPECT_EQ(second.allStderr(), "");
    removeLockOf(first, ptys[0]);
    removeLockOf(second, ptys[1]);
}

const Lines kFail = kOpenFailureLines;

INSTANTIATE_TEST_SUITE_P(
    Stress, TwoTerminals,
    ::testing::Values(
        TwoCase{"NoPreferences", std::nullopt, {kSearchingLine, openingLine(1)},
                Lines{kSearchingLine} + kFail + Lines{openingLine(2)}},
        TwoCase{"BothPreferCom1", bytes({0, 0, 0, 1}), {},
                kFail + Lines{kSearchingLine} + kFail + Lines{openingLine(2)}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
