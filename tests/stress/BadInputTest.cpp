// SPDX-License-Identifier: MIT
// Bad input where it enters: odd preferences files, device names that are
// no terminal, and a device name that changes under the open.
#include "ConsoleLines.h"
#include "Dashkin.h"
#include "Environment.h"
#include "Locks.h"
#include "NoPermissionOverride.h"
#include "StdoutCapture.h"
#include "StressSupport.h"
#include "TerminalWindowSupport.h"
#include "Text.h"
#include "Vellmar.h"
#include "text/TypingArea.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vellmar::test;
using Lines = std::vector<std::string>;

const Lines kFail = kOpenFailureLines;

// Takes the left side by value and appends to that copy, so constants such as kFail stay as they
// are.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ends the test program if a step hangs, rather than letting the whole run
// wait for its timeout.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(30))
        : m_Thread([this, what = std::move(what), limit] {
              std::unique_lock lock(m_Mutex);
              // Returns the value of the condition, so a spurious wake-up does not end the wait,
              // and a cancel that came before the thread got here is seen at once.
              if (!m_Done.wait_for(lock, limit, [this] { return m_Cancelled; })) {
                  std::fprintf(stderr, "hung: %s\n", what.c_str());
                  // Leaves without running destructors or exit handlers, which could block on the
                  // very step that hangs.
                  std::_Exit(5);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the lock keeps the notification from falling between the
            // thread's check and its wait, where it would be lost and the join would last until
            // the limit.
            const std::lock_guard lock(m_Mutex);
            m_Cancelled = true;
        }
        m_Done.notify_one();
        m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Cancelled = false;
    // Must stay the last member: the thread starts while the object is being built and uses the
    // three members above, which therefore have to exist already.
    std::thread m_Thread;
};

// Preferences files of odd shapes: each gives the saved port or the search,
// at once.
struct PrefsCase {
    const char* name;
    // Creates the file at prefs; the spare terminal is for the row that links to one.
    std::function<void(const fs::path& prefs, const Pty& spare)> make;
    Lines lines;
    int opened;
    // Rows that set this have the file's permissions taken away after make has written it.
    bool unreadable = false;
};

void PrintTo(const PrefsCase& row, std::ostream* out) { *out << row.name; }

class OddPreferences : public ::testing::TestWithParam<PrefsCase> {};

const fs::path kPrefs = "Vellmar.pref";

// Growing the file leaves a hole that reads as zeros, so on file systems with sparse files it
// takes next to no disk space. Its size is 1,073,741,824 bytes, far too much to read whole at
// start-up.
void sparseGigabyte(const fs::path& prefs, const std::string& head)
{
    std::ofstream(prefs, std::ios::binary) << head;
    fs::resize_file(prefs, std::uintmax_t{1} << 30);
}

TEST_P(OddPreferences, GiveTheSavedPortOrTheSearchAtOnce)
{
    const PrefsCase& row = GetParam();
    ScratchFolder folder;
    std::array<Pty, 5> ptys;
    Pty spare; // a terminal that is no port and never sends
    mapPorts({{1, &ptys[0]}, {3, &ptys[2]}});
    // The file has to be in place before the terminal is constructed below, as that is when it is
    // read.
    row.make(folder.path() / kPrefs, spare);

    std::optional<NoPermissionOverride> noOverride;
    if (row.unreadable) {
        fs::permissions(kPrefs, fs::perms::none);
        noOverride.emplace();
        // Root reads a file whatever its mode, so the test tries it for real. If the open still
        // succeeds, the case cannot be set up here and is skipped.
        const int probe = ::open(kPrefs.c_str(), O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            GTEST_SKIP() << "this user can read a file of mode 000 and cannot give that up";
        }
    }
    std::unique_ptr<Vellmar> terminal;
    Lines lines;
    {
        // Lives for this block only, so it times the start-up and not the checks that follow.
        const Watchdog watchdog(std::string("start-up with preferences ") + row.name);
        lines = splitLines(captureStdout([&] { terminal = std::make_unique<Vellmar>(); }));
    }
    noOverride.reset();
    EXPECT_EQ(lines, row.lines);
    const Window window = findWindow();
    EXPECT_EQ(window.checkedPorts(), std::vector<int>{row.opened});
    QTest::keyClick(window.typing, Qt::Key_K);
    // Ports count from 1 and the array from 0, so a key typed with port 3 open must come out of
    // ptys[2].
    EXPECT_EQ(ptys[static_cast<std::size_t>(row.opened - 1)].receive(1), "k");
}

const Lines kSearched{kSearchingLine, openingLine(1)};

// Four bytes with the highest first name the saved port, so 0, 0, 0, 3 opens port 3 without
// printing a line, even with a gigabyte of zeros behind it. The other rows end in the search,
// which finds port 1. The unreadable file holds a valid port 3, so opening port 1 shows that it
// was not read.
INSTANTIATE_TEST_SUITE_P(
    Stress, OddPreferences,
    ::testing::Values(
        PrefsCase{"SymlinkToDevZero", [](const fs::path& p, const Pty&) { fs::create_symlink("/dev/zero", p); },
                  kSearched, 1},
        PrefsCase{"SymlinkToATerminalThatNeverSends",
                  [](const fs::path& p, const Pty& spare) { fs::create_symlink(spare.slavePath(), p); }, kSearched, 1},
        PrefsCase{"FifoWithoutWriter", [](const fs::path& p, const Pty&) { ::mkfifo(p.c_str(), 0600); },
                  kSearched, 1},
        PrefsCase{"SparseGigabyteOfZeros", [](const fs::path& p, const Pty&) { sparseGigabyte(p, ""); },
                  kSearched, 1},
        PrefsCase{"SparseGigabyteStartingWithPort3",
                  [](const fs::path& p, const Pty&) { sparseGigabyte(p, bytes({0, 0, 0, 3})); }, {}, 3},
        PrefsCase{"DanglingSymlink", [](const fs::path& p, const Pty&) { fs::create_symlink("nowhere", p); },
                  kSearched, 1},
        PrefsCase{"SymlinkToItself", [](const fs::path& p, const Pty&) { fs::create_symlink(p.filename(), p); },
                  kSearched, 1},
        PrefsCase{"UnreadableFileHoldingPort3",
                  [](const fs::path& p, const Pty&) { std::ofstream(p, std::ios::binary) << bytes({0, 0, 0, 3}); },
                  kSearched, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Device names that lead to something other than a terminal: the saved
// port and a later switch to it both fail in the usual way, at once.
struct DeviceCase {
    const char* name;
    std::function<std::string(const fs::path& folder)> make; // the device path
};

void PrintTo(const DeviceCase& row, std::ostream* out) { *out << row.name; }

class NotATerminal : public ::testing::TestWithParam<DeviceCase> {};

// Our own lock file for the device, if one is left.
bool holdsLockFileFor(const std::string& device)
{
    std::ifstream in(lockFilePathOf(device));
    pid_t pid = 0;
    // A missing file fails the extraction and gives false. The padding before the number is
    // skipped, and a lock file naming another process does not count.
    return in >> pid && pid == ::getpid();
}

TEST_P(NotATerminal, FailsToOpenAtStartUpAndOnASwitch)
{
    ScratchFolder folder;
    std::array<Pty, 5> ptys;
    const std::string device = GetParam().make(folder.path());
    std::error_code error;
    // Zero stands for anything that is not a regular file, and the size check at the end is then
    // left out.
    const auto sizeBefore = fs::is_regular_file(device) ? fs::file_size(device) : 0;
    mapPorts({{1, &ptys[0]}});
    ::setenv("DASHKIN_COM2", device.c_str(), 1);
    // Saves port 2, the one mapped to the odd device, so the start-up tries it first.
    folder.write("Vellmar.pref", bytes({0, 0, 0, 2}));

    const Watchdog watchdog(std::string("device ") + GetParam().name);
    std::unique_ptr<Vellmar> terminal;
    // The failure to open port 2 is reported first, and only then comes the search that ends at
    // port 1.
    const Lines searched = kFail + Lines{kSearchingLine, openingLine(1)};
    EXPECT_EQ(splitLines(captureStdout([&] { terminal = std::make_unique<Vellmar>(); })), searched);
    const Window window = findWindow();
    EXPECT_FALSE(holdsLockFileFor(device));
    const Lines reverted = kFail + Lines{kRevertingLine};
    // Index 1 is port 2, so this picks the same device again, now with port 1 open to fall back
    // to.
    EXPECT_EQ(splitLines(captureStdout([&] { pick(window.ports[1]); })), reverted);
    EXPECT_EQ(window.checkedPorts(), std::vector<int>{1});
    EXPECT_FALSE(holdsLockFileFor(device));
    // The port that was open before the failed switch must still carry data.
    QTest::keyClick(window.typing, Qt::Key_J);
    EXPECT_EQ(ptys[0].receive(1), "j");
    // The failed opens must not have truncated the file or written into it.
    if (sizeBefore > 0) {
        EXPECT_EQ(fs::file_size(device), sizeBefore);
    }
}

// The two rows in /dev ignore the folder, as their paths exist already. The others live in the
// scratch folder, and the directory row uses that folder itself.
INSTANTIATE_TEST_SUITE_P(
    Stress, NotATerminal,
    ::testing::Values(
        DeviceCase{"RegularFile",
                   [](const fs::path& folder) {
                       std::ofstream(folder / "not-a-terminal") << "plain text\n";
                       return (folder / "not-a-terminal").string();
                   }},
        DeviceCase{"Directory", [](const fs::path& folder) { return folder.string(); }},
        DeviceCase{"DevNull", [](const fs::path&) { return std::string("/dev/null"); }},
        DeviceCase{"DevZero", [](const fs::path&) { return std::string("/dev/zero"); }},
        DeviceCase{"Fifo",
                   [](const fs::path& folder) {
                       ::mkfifo((folder / "fifo").c_str(), 0600);
                       return (folder / "fifo").string();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The name of the device changes between the search for it and its open:
// a symlink that another thread points at one terminal, at another, or at
// nothing, as fast as it can. Every open either fails cleanly or holds the
// terminal it opened, under that terminal's own lock file.
TEST(DeviceChangingUnderTheOpen, EachOpenHoldsTheDeviceItLocked)
{
    ScratchFolder folder;
    std::array<Pty, 2> targets;
    std::array<Pty, 4> others;
    const fs::path link = folder.path() / "moving-device";
    // Ports 2 to 5 have terminals of their own; only port 1 goes through the moving link.
    mapPorts({{2, &others[0]}, {3, &others[1]}, {4, &others[2]}, {5, &others[3]}});
    ::setenv("DASHKIN_COM1", link.c_str(), 1);

    std::atomic<bool> stop{false};
    std::thread mover([&] {
        const fs::path next = folder.path() / "moving-device.next";
        // The rounds go in threes: the link points at the first terminal, then at the second, then
        // is gone.
        for (std::size_t round = 0; !stop; ++round) {
            std::error_code ignored;
            if (round % 3 == 2) {
                fs::remove(link, ignored);
            } else {
                // Clears what an earlier round may have left, since a symlink cannot be created
                // over an existing name.
                fs::remove(next, ignored);
                fs::create_symlink(targets[round % 3].slavePath(), next, ignored);
                // A rename replaces the old link in one step, so an open sees either target but no
                // gap between them. The gap comes only from the round that removes the link.
                fs::rename(next, link, ignored);
            }
            std::this_thread::yield();
        }
    });

    const int opens = scaled(300);
    std::array<int, 2> held{};
    int failed = 0;
    std::size_t printed = 0;
    for (int attempt = 0; attempt < opens; ++attempt) {
        std::unique_ptr<Dashkin> opened;
        // Lines are counted for every attempt, failed or not, and settled against the number of
        // failures at the end.
        printed += splitLines(captureStdout([&] { opened = std::make_unique<Dashkin>(1); })).size();
        Dashkin& port = *opened;
        if (!port.isValid()) {
            ++failed;
            continue;
        }
        ASSERT_TRUE(port.writeByte('o'));
        std::optional<std::size_t> which;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The link may have moved on since the open, so it cannot tell which terminal is held. The
        // byte just written can, and both ends are searched for it.
        while (!which && std::chrono::steady_clock::now() < end) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                if (targets[i].drain() == "o") {
                    which = i;
                }
            }
        }
        ASSERT_TRUE(which) << "open " << attempt << ": the byte reached neither terminal";
        ++held[*which];
        EXPECT_TRUE(holdsLockFileFor(targets[*which].slavePath())) << "open " << attempt;
        // With two targets, 1 minus the index is the other one. A lock file there would mean that
        // the name was locked for one device and opened for another.
        EXPECT_FALSE(holdsLockFileFor(targets[1 - *which].slavePath())) << "open " << attempt;
        // Closed here and not by the destructor, so that the next line can check that the lock
        // file is gone.
        port.close();
        EXPECT_FALSE(holdsLockFileFor(targets[*which].slavePath())) << "open " << attempt;
    }
    // Has to be set before the join, as the mover loops until it sees it.
    stop = true;
    mover.join();

    // All three outcomes must have come up at least once, or the run did not meet the changes it
    // is meant to test.
    EXPECT_GT(held[0], 0);
    EXPECT_GT(held[1], 0);
    EXPECT_GT(failed, 0);
    // Holds only if each failed open printed as many lines as the usual message has and the
    // successful ones printed nothing.
    EXPECT_EQ(printed, static_cast<std::size_t>(failed) * kFail.size());
    EXPECT_TRUE(flockIsFree(targets[0].slavePath()));
    EXPECT_TRUE(flockIsFree(targets[1].slavePath()));
}

} // namespace
