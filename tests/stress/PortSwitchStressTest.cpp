// SPDX-License-Identifier: MIT
// Port switching while every port streams and the user types, and the far
// end of the current port going away.
#include "ConsoleLines.h"
#include "CpuTime.h"
#include "Environment.h"
#include "StdoutCapture.h"
#include "StressSupport.h"
#include "TerminalWindowSupport.h"
#include "Text.h"
#include "Vellmar.h"
#include "text/ReceiveView.h"
#include "text/TypingArea.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

qsizetype shownLength(const Window& window) { return window.receive->lines().characterCount(); }

std::string shownText(const Window& window) { return window.receive->toPlainText().toStdString(); }

// What the receive area may show after a run of switches.
//
// A segment is the time from one switch (or the start) to the next; its
// port is the port current in that time: the new one after a switch that
// opened, the previous one (reopened) after one that failed. The receive
// loop reads under the same lock that a switch holds, so every read falls
// into exactly one segment and reads that segment's port. Hence:
//
// - the shown text is S_0 S_1 ... S_n, where S_j is what was read in
//   segment j, from its port: pieces appear in the order they were read;
// - S_j begins no earlier than the text that was already shown when
//   segment j began (that text was read before it);
// - for each port, its segments' pieces joined in order are exactly the
//   lines it sent, from the first, with none missing, changed or repeated,
//   up to its end. The test keeps each port's line open on its own side
//   too, so what a port sends while it is not current waits in the line
//   and is read at its next turn: no line is excused at a switch boundary,
//   only its arrival moves to a later segment of that port.
//
// explains() searches for such a split of the text.
class Attribution {
public:
    struct Segment {
        int port;
        std::size_t shownBefore;
    };

    Attribution(std::string text, const std::vector<Segment>& segments, const std::array<int, 5>& linesSent)
        : m_Text(std::move(text))
    {
        for (const Segment& segment : segments) {
            // Back-to-back segments of one port read one continuous piece.
            if (m_Segments.empty() || m_Segments.back().port != segment.port) {
                m_Segments.push_back(segment);
            }
        }
        for (int port = 1; port <= 5; ++port) {
            for (int index = 0; index < linesSent[static_cast<std::size_t>(port - 1)]; ++index) {
                m_Streams[static_cast<std::size_t>(port - 1)] += shownLine(port, index);
            }
        }
    }

    bool explains(std::string& failure)
    {
        std::array<std::size_t, 5> offsets{};
        if (fits(0, 0, offsets)) {
            return true;
        }
        std::ostringstream why;
        const Segment& stuck = m_Segments[std::min(m_Furthest, m_Segments.size() - 1)];
        why << "no split of the " << m_Text.size() << " shown characters fits; got furthest at segment "
            << m_Furthest << " of " << m_Segments.size() << " (port " << stuck.port << "), text at "
            << m_FurthestPos << ": \"" << m_Text.substr(m_FurthestPos >= 40 ? m_FurthestPos - 40 : 0, 80) << "\"";
        failure = why.str();
        return false;
    }

private:
    using State = std::array<std::size_t, 7>;

    bool fits(std::size_t segment, std::size_t pos, std::array<std::size_t, 5>& offsets)
    {
        if (segment > m_Furthest || (segment == m_Furthest && pos > m_FurthestPos)) {
            m_Furthest = segment;
            m_FurthestPos = pos;
        }
        if (segment == m_Segments.size()) {
            for (std::size_t p = 0; p < 5; ++p) {
                if (offsets[p] != m_Streams[p].size()) {
                    return false;
                }
            }
            return pos == m_Text.size();
        }
        if (pos < m_Segments[segment].shownBefore) {
            return false;
        }
        const State state{segment, pos, offsets[0], offsets[1], offsets[2], offsets[3], offsets[4]};
        if (m_Failed.contains(state)) {
            return false;
        }
        const auto port = static_cast<std::size_t>(m_Segments[segment].port - 1);
        const std::string& stream = m_Streams[port];
        std::size_t longest = 0;
        while (pos + longest < m_Text.size() && offsets[port] + longest < stream.size() &&
               m_Text[pos + longest] == stream[offsets[port] + longest]) {
            ++longest;
        }
        for (std::size_t length = longest + 1; length-- > 0;) {
            offsets[port] += length;
            const bool fitted = fits(segment + 1, pos + length, offsets);
            offsets[port] -= length;
            if (fitted) {
                return true;
            }
        }
        m_Failed.insert(state);
        return false;
    }

    std::string m_Text;
    std::vector<Segment> m_Segments;
    std::array<std::string, 5> m_Streams;
    std::set<State> m_Failed;
    std::size_t m_Furthest = 0;
    std::size_t m_FurthestPos = 0;
};

// A port that cannot be opened just now, in one of two ways: its name leads
// nowhere, or another holder has its exclusive lock.
class Unopenable {
public:
    enum class Way { Unmapped, Busy };

    Unopenable(int number, const Pty& port, Way way) : m_Number(number), m_Port(port)
    {
        if (way == Way::Unmapped) {
            unmapPort(number);
        } else {
            m_Holder = ::open(port.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            m_Held = m_Holder >= 0 && ::flock(m_Holder, LOCK_EX | LOCK_NB) == 0;
        }
    }
    ~Unopenable()
    {
        if (m_Holder >= 0) {
            ::close(m_Holder);
        }
        mapPort(m_Number, m_Port);
    }
    Unopenable(const Unopenable&) = delete;
    Unopenable& operator=(const Unopenable&) = delete;

    bool ready() const { return m_Holder < 0 || m_Held; }

private:
    int m_Number;
    const Pty& m_Port;
    int m_Holder = -1;
    bool m_Held = false;
};

// Five pseudo-terminals as Com 1 to 5, and a terminal started on them (it
// opens Com 1).
struct FivePortTerminal {
    // `remap` may change the mapping before the terminal starts.
    explicit FivePortTerminal(const std::function<void(std::array<Pty, 5>&)>& remap = {})
    {
        mapPorts({{1, &ptys[0]}, {2, &ptys[1]}, {3, &ptys[2]}, {4, &ptys[3]}, {5, &ptys[4]}});
        if (remap) {
            remap(ptys);
        }
        captureStdout([&] { terminal = std::make_unique<Vellmar>(); });
        window = findWindow();
    }

    std::array<Pty, 5> ptys;
    std::unique_ptr<Vellmar> terminal;
    Window window;
};

TEST(PortSwitchingUnderLoad, EveryShownLineComesFromThePortCurrentWhenItWasRead)
{
    const int switches = scaled(1000);
    ScratchFolder folder;
    FivePortTerminal session;
    auto& [ptys, terminal, window] = session;
    ASSERT_NE(window.receive, nullptr);
    ASSERT_EQ(window.checkedPorts(), std::vector<int>{1});
    Lines printed;

    // Slow enough that everything sent fits the receive area's scrollback.
    std::array<std::unique_ptr<LineSource>, 5> sources;
    for (int port = 1; port <= 5; ++port) {
        sources[static_cast<std::size_t>(port - 1)] =
            std::make_unique<LineSource>(ptys[static_cast<std::size_t>(port - 1)], port, std::chrono::milliseconds(5));
    }

    std::mt19937 random(20240611);
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    const auto anyPort = [&] { return std::uniform_int_distribution<int>(1, 5)(random); };
    std::array<std::unique_ptr<Unopenable>, 5> unopenable;
    std::vector<Attribution::Segment> segments{{1, 0}};
    std::array<std::string, 5> typed;
    std::array<std::string, 5> received;
    int current = 1;
    int failed = 0;

    for (int step = 0; step < switches; ++step) {
        // Now and then a port other than the current one stops or starts
        // being openable; the current one must stay openable, or a failed
        // switch could not fall back.
        if (chance(0.3)) {
            const int port = anyPort();
            auto& state = unopenable[static_cast<std::size_t>(port - 1)];
            if (state) {
                state.reset();
            } else if (port != current) {
                state = std::make_unique<Unopenable>(port, ptys[static_cast<std::size_t>(port - 1)],
                                                     chance(0.5) ? Unopenable::Way::Unmapped : Unopenable::Way::Busy);
                ASSERT_TRUE(state->ready());
            }
        }
        const int target = anyPort();
        const bool opens = !unopenable[static_cast<std::size_t>(target - 1)];
        const auto shown = static_cast<std::size_t>(shownLength(window));
        const Lines said =
            splitLines(captureStdout([&] { pick(window.ports[static_cast<std::size_t>(target - 1)]); }));
        printed.insert(printed.end(), said.begin(), said.end());
        current = opens ? target : current;
        failed += opens ? 0 : 1;
        ASSERT_EQ(window.checkedPorts(), std::vector<int>{current}) << "after switch " << step << " to Com " << target;
        segments.push_back({current, shown});

        // A key goes to the port current when it is typed. It is sent
        // from a thread of the session, and what is still waiting at a
        // switch is dropped, so the key is let through before the next one.
        const auto currentPty = static_cast<std::size_t>(current - 1);
        const std::string key = step % 13 == 12 ? std::string("\r\n") : std::string(1, static_cast<char>('a' + step % 26));
        if (key == "\r\n") {
            QTest::keyClick(window.typing, Qt::Key_Return);
        } else {
            QTest::keyClick(window.typing, key[0]);
        }
        typed[currentPty] += key;
        received[currentPty] += ptys[currentPty].receive(key.size());

        // Mostly the next switch comes at once, well inside one pass of the
        // loop; sometimes a port stays current until it has shown something.
        if (chance(0.15)) {
            const qsizetype before = shownLength(window);
            waitFor([&] { return shownLength(window) > before; }, 2000);
        } else {
            QCoreApplication::processEvents();
        }
    }

    // Each port in turn stays current until its stream has ended and all of
    // it is shown.
    for (auto& state : unopenable) {
        state.reset();
    }
    std::array<int, 5> linesSent{};
    for (int port = 1; port <= 5; ++port) {
        const auto index = static_cast<std::size_t>(port - 1);
        const auto shown = static_cast<std::size_t>(shownLength(window));
        pick(window.ports[index]);
        ASSERT_EQ(window.checkedPorts(), std::vector<int>{port});
        segments.push_back({port, shown});
        ASSERT_TRUE(sources[index]->stop()) << "Com " << port << " never took its last line";
        linesSent[index] = sources[index]->linesSent();
        ASSERT_GT(linesSent[index], 0);
        const QString last = QString::fromStdString(shownLine(port, linesSent[index] - 1));
        ASSERT_TRUE(waitFor([&] { return window.receive->toPlainText().endsWith(last); }, 30000))
            << "Com " << port << ": " << last.toStdString() << " never shown";
    }

    std::string failure;
    Attribution attribution(shownText(window), segments, linesSent);
    EXPECT_TRUE(attribution.explains(failure)) << failure;

    // Every key went to the port current when it was typed, and only there.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(received[i], typed[i]) << "typed into Com " << i + 1;
        EXPECT_EQ(ptys[i].drain(), "") << "Com " << i + 1;
    }

    // Both kinds of switch happened often, and each failed one said so.
    EXPECT_GT(failed, switches / 10);
    EXPECT_GT(switches - failed, switches / 2);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), kRevertingLine), failed);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), kNotRestoredLine), 0);
}

// A line break that a port's reads split, CR in one and LF in the next, is
// one break. Bytes of another port never complete it.
struct PairCase {
    const char* name;
    std::string first; // from Com 1, before the switch
    std::string second; // from Com 2 after the switch, or from Com 1 again
    bool switchPort;
    std::string shown;
};

void PrintTo(const PairCase& row, std::ostream* out) { *out << row.name; }

class LineBreakAcrossSwitch : public ::testing::TestWithParam<PairCase> {};

TEST_P(LineBreakAcrossSwitch, PairsOnlyWithinOnePort)
{
    const PairCase& row = GetParam();
    ScratchFolder folder;
    FivePortTerminal session;
    auto& [ptys, terminal, window] = session;
    ptys[0].send(row.first);
    ASSERT_TRUE(waitFor([&] { return shownLength(window) > 0; }));
    // Reopening the same port goes on with the same stream.
    pick(window.ports[row.switchPort ? 1 : 0]);
    ptys[row.switchPort ? 1 : 0].send(row.second + "end");
    EXPECT_TRUE(waitFor([&] { return window.receive->toPlainText().endsWith("end"); }));
    EXPECT_EQ(shownText(window), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Stress, LineBreakAcrossSwitch,
    ::testing::Values(PairCase{"CrThenLfFromAnotherPort", "one\r", "\ntwo", true, "one\n\ntwo" "end"},
                      PairCase{"LfThenCrFromAnotherPort", "one\n", "\rtwo", true, "one\n\ntwo" "end"},
                      PairCase{"CrThenLfAfterReopeningThePort", "one\r", "\ntwo", false, "one\ntwo" "end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FarEndGone, TerminalStaysIdleAndCarriesOnOnOtherPortsAndOnTheReturnedDevice)
{
    ScratchFolder folder;
    // Com 1 by a link, as an adapter by its /dev/serial/by-id name, and the
    // link goes with the device: the terminal keeps trying the name it
    // opened, and a pseudo-terminal's number, once free, is soon another
    // test's new pseudo-terminal, which the terminal would take.
    const std::filesystem::path link = folder.path() / "com1";
    FivePortTerminal session([&](std::array<Pty, 5>& ptys) {
        std::filesystem::create_symlink(ptys[0].slavePath(), link);
        ::setenv("DASHKIN_COM1", link.c_str(), 1);
    });
    auto& [ptys, terminal, window] = session;
    ASSERT_EQ(window.checkedPorts(), std::vector<int>{1});

    // The far end goes away in the middle of a stream, and of a line.
    std::string stream;
    for (int index = 0; index < 200; ++index) {
        stream += sentLine(1, index);
    }
    stream += "P1 0002";
    ptys[0].send(stream);
    ASSERT_TRUE(waitFor([&] { return window.receive->toPlainText().endsWith("P1 000199\nP1 0002"); }));
    std::filesystem::remove(link);
    ptys[0].closeFarEnd();
    QTest::keyClick(window.typing, Qt::Key_X);

    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = processCpuTime();
    // An event loop of its own, which sleeps until an event comes, unlike
    // the test library's polling wait.
    QEventLoop idle;
    QTimer::singleShot(2000, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    idle.exec();
    const auto cpu = processCpuTime() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    EXPECT_LT(static_cast<double>(cpu.count()), 0.02 * kCpuSlowdown * static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(wall).count()))
        << "CPU " << cpu.count() << " us over " << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()
        << " ms with the far end gone";

    // Another port works.
    pick(window.ports[1]);
    ASSERT_EQ(window.checkedPorts(), std::vector<int>{2});
    ptys[1].send("two\r\n");
    EXPECT_TRUE(waitFor([&] { return window.receive->toPlainText().endsWith("P1 0002two\n"); }))
        << shownText(window);
    QTest::keyClick(window.typing, Qt::Key_Y);
    EXPECT_EQ(ptys[1].receive(1), "y");

    // The device comes back under a new name. (Its old name is not tried:
    // once free, another program's pseudo-terminal may take it at once.)
    Pty back;
    mapPort(1, back);
    pick(window.ports[0]);
    ASSERT_EQ(window.checkedPorts(), std::vector<int>{1});
    back.send("back\r\n");
    EXPECT_TRUE(waitFor([&] { return window.receive->toPlainText().endsWith("two\nback\n"); })) << shownText(window);
    QTest::keyClick(window.typing, Qt::Key_Z);
    EXPECT_EQ(back.receive(1), "z");
}

} // namespace
