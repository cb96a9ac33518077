// SPDX-License-Identifier: MIT
// Unplugging and plugging back, with the real native library: Com 1 is
// mapped to a symlink that points at a pseudo-terminal's slave, as a
// /dev/serial/by-id link points at a ttyUSB<k>. Closing the master hangs the
// slave up as a pulled adapter does; a new pseudo-terminal behind the same
// link is the adapter coming back under another number.
#include "ReconnectingPort.h"
#include "Environment.h"
#include "ForkedChild.h"
#include "LineRate.h"
#include "Locks.h"
#include "Pty.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "dashkin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dashkin::native::kRetryInterval;
using namespace vellmar::test;

constexpr const char* kCom1 = "\\\\.\\com1";
// The terminal's poll interval.
constexpr auto kPoll = 50ms;

std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The process a device's lock file names; 0 when there is none. The lock
// folder is shared by every program on the machine, so a test asks only
// whether a file is its own.
pid_t lockOwner(const Pty& device)
{
    const auto content = lockFileOf(device.slavePath());
    return content ? static_cast<pid_t>(std::atol(content->c_str())) : 0;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Link = m_Folder / "com1";
        m_Com1 = std::make_unique<ScopedEnv>("DASHKIN_COM1", m_Link.string());
        plugIn(m_First);
    }

    void plugIn(const Pty& device) { fs::create_symlink(device.slavePath(), m_Link); }

    // The far end goes and its name with it.
    void unplug(Pty& device)
    {
        device.closeMaster();
        fs::remove(m_Link);
    }

    static std::int32_t open(std::int32_t baud = 9600, std::int32_t stopBits = 0)
    {
        return dashkin_open(kCom1, baud, 8, stopBits, 0);
    }

    // Reads as the terminal does, until the status is the one wanted;
    // whatever the reads brought is appended to received.
    static bool readUntilStatus(std::int32_t handle, std::int32_t status, std::string* received = nullptr,
                                std::chrono::milliseconds timeout = kDeadline)
    {
        return waitUntil(
            [&] {
                char buffer[256];
                const std::int32_t got = dashkin_read(handle, buffer, sizeof buffer);
                if (received != nullptr && got > 0) {
                    received->append(buffer, static_cast<std::size_t>(got));
                }
                return dashkin_status(handle) == status;
            },
            timeout);
    }

    // A port whose device has just been pulled; 0 when that failed.
    std::int32_t openThenUnplug()
    {
        const std::int32_t handle = open();
        if (handle == 0) {
            ADD_FAILURE() << "Com 1 did not open";
            return 0;
        }
        unplug(m_First);
        if (!readUntilStatus(handle, DASHKIN_STATUS_AWAY)) {
            ADD_FAILURE() << "the pulled device was never noticed";
            dashkin_close(handle);
            return 0;
        }
        return handle;
    }

    // Polls as the terminal does for the given time; false when a read
    // brought anything or the status was ever other than away.
    static bool staysAway(std::int32_t handle, std::chrono::milliseconds period)
    {
        bool away = true;
        const auto until = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < until) {
            char buffer[256];
            away = away && dashkin_read(handle, buffer, sizeof buffer) == 0
                   && dashkin_status(handle) == DASHKIN_STATUS_AWAY;
            std::this_thread::sleep_for(kPoll);
        }
        return away;
    }

    // Whether a program using flock could take the device now. Through the
    // test's own descriptor, which a hung-up device's name no longer gives.
    static bool flockFree(const Pty& device)
    {
        const bool free = flock(device.slave(), LOCK_EX | LOCK_NB) == 0;
        flock(device.slave(), LOCK_UN);
        return free;
    }

    TempFolder m_Folder{"vellmar-reconnect"};
    fs::path m_Link;
    std::unique_ptr<ScopedEnv> m_Com1;
    Pty m_First{Pty::Line::AsMade};
};

TEST_F(ReconnectTest, AnUnpluggedPortIsAwayCheaplyAndComesBackOnTheSameHandle)
{
    const std::int32_t handle = open(19200, DASHKIN_STOPBITS_TWO);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_OPEN);
    ASSERT_EQ(dashkin_write(handle, "out", 3), 3);
    EXPECT_EQ(m_First.receive(3), "out");
    const bool lockFileWritten = lockOwner(m_First) == getpid();

    unplug(m_First);
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_AWAY));
    // Let go at once: another program may take the device meanwhile.
    EXPECT_TRUE(flockFree(m_First));
    if (lockFileWritten) {
        EXPECT_NE(lockOwner(m_First), getpid()) << "the lock file outlived the device";
    }
    EXPECT_TRUE(finishesWithin([&] {
        for (int i = 0; i < 100; ++i) {
            char buffer[64];
            EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
            EXPECT_EQ(dashkin_write(handle, "x", 1), -1);
        }
    })) << "a transfer on an away port waited";

    // No more than an idle port: polled as the terminal polls, for 2 s.
    const auto cpuBefore = threadCpuTime();
    EXPECT_TRUE(staysAway(handle, 2s));
    const auto cpu = threadCpuTime() - cpuBefore;
    EXPECT_LT(cpu, 40ms) << "used " << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count()
                         << " ms of CPU in 2 s while away";

    Pty second{Pty::Line::AsMade};
    const termios found = lineSettings(second);
    ASSERT_NE(found.c_lflag & ICANON, 0u) << "a new pseudo-terminal starts cooked";
    plugIn(second);
    // Within 600 ms on an idle machine, which the reconnecting port's
    // fake-clock tests hold; here, on a shared one, only that it comes back.
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN));

    // The settings of the first open, applied to the new device.
    const termios applied = lineSettings(second);
    EXPECT_EQ(cfgetospeed(&applied), B19200);
    EXPECT_EQ(applied.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(dashkin_write(handle, "again", 5), 5);
    EXPECT_EQ(second.receive(5), "again");
    second.send("back");
    std::string received;
    EXPECT_TRUE(waitUntil([&] {
        char buffer[64];
        const std::int32_t got = dashkin_read(handle, buffer, sizeof buffer);
        received.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
        return received.size() >= 4;
    }));
    EXPECT_EQ(received, "back");
    EXPECT_FALSE(flockFree(second)) << "the device came back without its lock";

    dashkin_close(handle);
    EXPECT_EQ(lineSettings(second).c_lflag & ICANON, found.c_lflag & ICANON)
        << "the returned device's own settings were not put back at close";
    EXPECT_TRUE(flockFree(second));
}

// The settings variable's, not the caller's, on the returned device too.
TEST_F(ReconnectTest, TheReturnedDeviceGetsTheSettingsVariablesSettings)
{
    const ScopedEnv settings("DASHKIN_COM1_SETTINGS", "74880,8N2");
    const std::int32_t handle = openThenUnplug();
    ASSERT_NE(handle, 0);
    Pty second{Pty::Line::AsMade};
    plugIn(second);
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN));
    EXPECT_EQ(lineRate(second.slave()), 74880u);
    EXPECT_EQ(lineSettings(second).c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
    dashkin_close(handle);
}

// Runs its action when destroyed.
struct Release {
    std::function<void()> action;
    ~Release() { action(); }
};

struct Holder {
    const char* name;
    // Takes the device as another program would, until the result is
    // destroyed; nullptr when it cannot.
    std::function<std::unique_ptr<Release>(const Pty&)> take;
};

void PrintTo(const Holder& holder, std::ostream* os) { *os << holder.name; }

class TakenMeanwhile : public ReconnectTest, public ::testing::WithParamInterface<Holder> {};

// The returned device belongs to whoever took it while the port was away.
TEST_P(TakenMeanwhile, StaysAwayWithoutStealingItAndComesBackWhenItIsFree)
{
    const std::int32_t handle = openThenUnplug();
    ASSERT_NE(handle, 0);

    Pty second{Pty::Line::AsMade};
    const termios found = lineSettings(second);
    auto other = GetParam().take(second);
    ASSERT_NE(other, nullptr);
    plugIn(second);
    // Several tries' worth.
    EXPECT_TRUE(staysAway(handle, 3 * kRetryInterval));
    const termios after = lineSettings(second);
    EXPECT_EQ(after.c_lflag, found.c_lflag) << "changed the settings of a device another program holds";
    EXPECT_EQ(after.c_cflag, found.c_cflag);

    other.reset();
    EXPECT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN));
    EXPECT_EQ(dashkin_write(handle, "mine", 4), 4);
    EXPECT_EQ(second.receive(4), "mine");
    dashkin_close(handle);
}

std::unique_ptr<Release> takeByFlock(const Pty& device)
{
    const int fd = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ADD_FAILURE() << "cannot take " << device.slavePath() << " by flock";
        return nullptr;
    }
    return std::make_unique<Release>([fd] { ::close(fd); });
}

// A lock file naming a process that is alive: process 1 always is.
std::unique_ptr<Release> takeByLockFile(const Pty& device)
{
    const std::string slavePath = device.slavePath();
    const fs::path path = lockFilePathOf(slavePath);
    // Any file there is stale: the pseudo-terminal is new.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return nullptr;
    }
    std::fprintf(file, "%10d\n", 1);
    std::fclose(file);
    const auto content = lockFileOf(slavePath);
    return std::make_unique<Release>([slavePath, path, content] {
        EXPECT_EQ(lockFileOf(slavePath), content) << "another program's lock file was touched";
        fs::remove(path);
    });
}

// A session of its own with the device as its controlling terminal, as a
// shell takes the terminal it runs in: no lock of any kind.
std::unique_ptr<Release> takeAsControllingTerminal(const Pty& device)
{
    auto session = std::make_shared<ForkedChild>([&device](int report) -> int {
        const bool held = setsid() >= 0 && ioctl(device.slave(), TIOCSCTTY, 0) == 0;
        [[maybe_unused]] const auto written = ::write(report, held ? "y" : "n", 1);
        for (;;) {
            pause();
        }
    });
    if (session->readReport(1) != "y") {
        ADD_FAILURE() << "cannot make " << device.slavePath() << " a session's controlling terminal";
        return nullptr;
    }
    // Killed and reaped: the session ends with it.
    return std::make_unique<Release>([session]() mutable { session.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Holders, TakenMeanwhile,
                         ::testing::Values(Holder{"Flock", takeByFlock}, Holder{"LockFile", takeByLockFile},
                                           Holder{"ControllingTerminal", takeAsControllingTerminal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReconnectTest, AFirstOpenNeverTakesAnotherSessionsTerminal)
{
    Pty held{Pty::Line::AsMade};
    const termios found = lineSettings(held);
    const auto session = takeAsControllingTerminal(held);
    ASSERT_NE(session, nullptr);
    fs::remove(m_Link);
    plugIn(held);
    for (const std::string& mapping : {held.slavePath(), m_Link.string()}) {
        SCOPED_TRACE(mapping);
        const ScopedEnv com1("DASHKIN_COM1", mapping);
        const std::int32_t handle = open();
        EXPECT_EQ(handle, 0);
        dashkin_close(handle);
    }
    EXPECT_TRUE(sameTermios(lineSettings(held), found)) << "set the line of another session's terminal";
    EXPECT_TRUE(flockFree(held));
}

// /dev/tty is the opening process's own terminal, whichever that is: like
// the terminal itself, never a port, by its own name or through a link, at
// the first open or later. In a child that has a session and a terminal of
// its own, as a program started from a shell has.
TEST_F(ReconnectTest, TheProcessesOwnTerminalIsNeverAPort)
{
    Pty own{Pty::Line::AsMade};
    const termios found = lineSettings(own);
    ForkedChild child([&](int report) {
        const auto fail = [report](const std::string& what) {
            const std::string line = what + "\n";
            [[maybe_unused]] const auto written = ::write(report, line.data(), line.size());
            return 1;
        };
        if (setsid() < 0 || ioctl(own.slave(), TIOCSCTTY, 0) != 0) {
            return fail("no terminal of its own");
        }
        const auto pointLinkAt = [&](const std::string& target) {
            fs::remove(m_Link);
            fs::create_symlink(target, m_Link);
        };
        const auto opens = [] {
            const std::int32_t handle = open();
            dashkin_close(handle);
            return handle != 0;
        };
        int failures = 0;
        for (const std::string& terminal : {std::string("/dev/tty"), own.slavePath()}) {
            {
                const ScopedEnv com1("DASHKIN_COM1", terminal);
                failures += opens() ? fail(terminal + " opened by its name") : 0;
            }
            pointLinkAt(terminal);
            failures += opens() ? fail(terminal + " opened through a link") : 0;

            // A device of the child's own, pulled; the link then turns to the
            // terminal.
            Pty line;
            pointLinkAt(line.slavePath());
            const std::int32_t handle = open();
            if (handle == 0) {
                failures += fail("a plain pseudo-terminal did not open");
                continue;
            }
            line.closeMaster();
            if (!readUntilStatus(handle, DASHKIN_STATUS_AWAY)) {
                failures += fail("the pulled device was never noticed");
            }
            pointLinkAt(terminal);
            failures += staysAway(handle, 3 * kRetryInterval) ? 0 : fail(terminal + " opened again through a link");
            dashkin_close(handle);
        }
        return failures == 0 ? 0 : 1;
    });
    const std::string report = child.readReport();
    EXPECT_EQ(child.waitExit(), 0) << report;
    EXPECT_TRUE(sameTermios(lineSettings(own), found)) << "set the line of the process's own terminal";
}

// Mapped by its own /dev/pts/N, a pseudo-terminal cannot come back: once
// its far end has gone, the system gives the number to the next one made,
// a new shell's for all the port knows.
TEST_F(ReconnectTest, APseudoTerminalNamedByItsNumberIsNotOpenedAgainOnceItsFarEndHasGone)
{
    auto first = std::make_unique<Pty>(Pty::Line::AsMade);
    const std::string number = first->slavePath();
    const ScopedEnv com1("DASHKIN_COM1", number);
    const std::int32_t handle = open();
    ASSERT_NE(handle, 0);
    first.reset();
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_AWAY));

    // The lowest free number goes to the next one made: made until one has
    // it, unless another program took it meanwhile.
    std::vector<std::unique_ptr<Pty>> made;
    const Pty* reused = nullptr;
    while (reused == nullptr && made.size() < 32) {
        made.push_back(std::make_unique<Pty>(Pty::Line::AsMade));
        reused = made.back()->slavePath() == number ? made.back().get() : nullptr;
    }
    if (reused == nullptr) {
        dashkin_close(handle);
        GTEST_SKIP() << "another program took " << number << " meanwhile";
    }
    const termios found = lineSettings(*reused);
    EXPECT_TRUE(staysAway(handle, 3 * kRetryInterval));
    EXPECT_TRUE(sameTermios(lineSettings(*reused), found)) << "set the line of the number's next pseudo-terminal";
    EXPECT_TRUE(flockFree(*reused));
    dashkin_close(handle);
}

TEST_F(ReconnectTest, ClosingAnAwayPortIsQuickAndItNeverComesBack)
{
    const std::int32_t handle = openThenUnplug();
    ASSERT_NE(handle, 0);
    EXPECT_TRUE(finishesWithin([&] { dashkin_close(handle); }));
    EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_NONE);

    Pty second{Pty::Line::AsMade};
    plugIn(second);
    const auto until = std::chrono::steady_clock::now() + 2 * kRetryInterval;
    while (std::chrono::steady_clock::now() < until) {
        char buffer[16];
        EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
        std::this_thread::sleep_for(kPoll);
    }
    EXPECT_TRUE(flockFree(second)) << "a closed handle opened the returned device";
    EXPECT_NE(lockOwner(second), getpid());
}

// A forked child shares the port with its parent, which alone looks for the
// device again.
TEST_F(ReconnectTest, AForkedChildNeverOpensTheDeviceAgain)
{
    const std::int32_t handle = openThenUnplug();
    ASSERT_NE(handle, 0);
    Pty second{Pty::Line::AsMade};
    plugIn(second);

    ForkedChild child([handle](int) { return staysAway(handle, 3 * kRetryInterval) ? 0 : 1; });
    EXPECT_EQ(child.waitExit(), 0) << "the child's port came back";
    EXPECT_NE(lockOwner(second), child.pid()) << "the child locked the returned device";

    EXPECT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN));
    dashkin_close(handle);
}

// A line hung up under the port (carrier lost, the tty layer's hang-up) reads
// as end of file; the device itself is still there and opens again.
TEST_F(ReconnectTest, AHungUpLineIsAwayUntilTheDeviceOpensAgain)
{
    const std::int32_t handle = open();
    ASSERT_NE(handle, 0);
    if (ioctl(m_First.slave(), TIOCVHANGUP) != 0) {
        dashkin_close(handle);
        GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
    }
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_AWAY));
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN));
    m_First.send("after");
    std::string received;
    EXPECT_TRUE(waitUntil([&] {
        char buffer[64];
        const std::int32_t got = dashkin_read(handle, buffer, sizeof buffer);
        received.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
        return received.size() >= 5;
    }));
    EXPECT_EQ(received, "after");
    dashkin_close(handle);
}

} // namespace
