// SPDX-License-Identifier: MIT
// Whole terminals: closed in the middle of a flood, and two started in one
// folder.
#include "StressSupport.h"
#include "TerminalWindowSupport.h"
#include "ReceiveView.h"
#include "Vellmar.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

const std::string kFallback = "preferences file 'Vellmar.pref' not found / didn't open or there was a "
                              "problem opening serial port.  Searching for serial port";

TEST(CloseInFlood, EndsWithStatus0AndSavesTheCurrentPort)
{
    ScratchFolder folder;
    std::array<PtyPort, 5> ptys;
    mapPorts({{1, &ptys[0]}, {2, &ptys[1]}, {3, &ptys[2]}, {4, &ptys[3]}, {5, &ptys[4]}});
    folder.write("Vellmar.pref", bytes({0, 0, 0, 4}));
    shareFolderWithChild(folder);
    // Under a sanitizer any report ends the child with another status.
    EXPECT_EXIT(
        {
            enterParentsFolder();
            const int out = ::open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            // As fast as the lines take them: far more than one pass reads.
            LineSource four(ptys[3], 4, std::chrono::microseconds(0));
            LineSource two(ptys[1], 2, std::chrono::microseconds(0));
            int status = 3;
            {
                Vellmar terminal;
                const Window window = findWindow();
                const auto shows = [&](const char* tag) {
                    return window.receive->toPlainText().contains(QString::fromLatin1(tag));
                };
                QTimer::singleShot(0, [&] {
                    // Switched once in the flood, then closed while the next
                    // pieces are on their way.
                    waitFor([&] { return shows("P4 000100"); }, 30000);
                    pick(window.ports[1]);
                    waitFor([&] { return shows("P2 000100"); }, 30000);
                    window.frame->close();
                });
                QTimer::singleShot(60000, [] { std::_Exit(4); });
                status = QApplication::exec();
            }
            four.stop(std::chrono::milliseconds(0));
            two.stop(std::chrono::milliseconds(0));
            std::exit(status);
        },
        ::testing::ExitedWithCode(0), "");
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
void removeLockOf(const ProgramRun& program, const PtyPort& port)
{
    const std::filesystem::path device = std::filesystem::canonical(port.path());
    std::string name = device.string().substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path lock = lockFolder() / ("LCK.." + name);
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
    std::array<PtyPort, 3> ptys;
    // Com 4 and 5 lead nowhere, so the second's search ends at Com 2 or fails.
    mapPorts({{1, &ptys[0]}, {2, &ptys[1]}, {3, &ptys[2]}});
    if (row.prefs) {
        folder.write("Vellmar.pref", *row.prefs);
    }
    const ProgramRun::Environment env{{"QT_QPA_PLATFORM", "offscreen"}};

    ProgramRun first(VELLMAR_PROGRAM, env, {}, "first");
    ASSERT_TRUE(waitFor([&] { return !ptys[0].lockIsFree(); }, 30000)) << "the first never opened Com 1";
    ProgramRun second(VELLMAR_PROGRAM, env, {}, "second");
    EXPECT_TRUE(second.waitForLine("Opening serial port Comm2"));
    EXPECT_FALSE(ptys[1].lockIsFree());
    EXPECT_TRUE(ptys[2].lockIsFree());

    if (!row.firstLines.empty()) {
        EXPECT_TRUE(first.waitForLine(row.firstLines.back()));
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(first.lines(), row.firstLines);
    EXPECT_EQ(second.lines(), row.secondLines);

    first.kill();
    second.kill();
    EXPECT_EQ(first.errorText(), "");
    EXPECT_EQ(second.errorText(), "");
    removeLockOf(first, ptys[0]);
    removeLockOf(second, ptys[1]);
}

const Lines kFail = openFailureLines();

INSTANTIATE_TEST_SUITE_P(
    Stress, TwoTerminals,
    ::testing::Values(
        TwoCase{"NoPreferences", std::nullopt, {kFallback, "Opening serial port Comm1"},
                Lines{kFallback} + kFail + Lines{"Opening serial port Comm2"}},
        TwoCase{"BothPreferCom1", bytes({0, 0, 0, 1}), {},
                kFail + Lines{kFallback} + kFail + Lines{"Opening serial port Comm2"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
