// SPDX-License-Identifier: MIT
// The lock-file functions against a private lock folder. No device is
// touched: taking a lock file only names the device.
#include "posix/LockFile.h"

#include "ForkedChild.h"
#include "Locks.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using dashkin::native::LockFile;
using dashkin::native::lockDeviceIn;
using dashkin::native::lockFileName;
using vellmar::test::ForkedChild;
using vellmar::test::lockFileContent;
using vellmar::test::TempFolder;

constexpr const char* kDevice = "/dev/ttyLOCKTEST0";

std::optional<std::string> readEntry(const fs::path& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void age(const fs::path& path, std::chrono::seconds by)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// A process of our own making that stays alive until destroyed.
class LiveProcess : public ForkedChild {
public:
    LiveProcess()
        : ForkedChild([](int) -> int {
              for (;;) {
                  ::pause();
              }
          })
    {
    }
};

// The PID of a process that has ended and been reaped.
pid_t deadPid()
{
    ForkedChild child([](int) { return 0; });
    child.waitExit();
    return child.pid();
}

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_LockPath = m_Folder / lockFileName(kDevice);
    }

    std::optional<LockFile> take() { return lockDeviceIn(m_Folder.path().string(), kDevice); }

    TempFolder m_Folder{"vellmar-locks"};
    fs::path m_LockPath;
};

// Names only: nothing here opens a device.
TEST(LockFileName, NamesTheDeviceBelowDev)
{
    const struct {
        const char* device;
        const char* name;
    } rows[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/ttyS1", "LCK..ttyS1"},
        {"/dev/pts/7", "LCK..pts_7"},
        {"/srv/ports/ttyV3", "LCK..ttyV3"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lockFileName(row.device), row.name) << row.device;
    }
}

// What is found at the lock path before we try to take it.
struct Existing {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& folder, pid_t live)> plant;
    bool inUse;
};

void PrintTo(const Existing& row, std::ostream* out) { *out << row.name; }

class ExistingEntry : public LockFolder, public ::testing::WithParamInterface<Existing> {};

TEST_P(ExistingEntry, DecidesBetweenInUseAndStale)
{
    const LiveProcess live;
    if (GetParam().plant) {
        GetParam().plant(m_LockPath, m_Folder.path(), live.pid());
    }
    const auto before = readEntry(m_LockPath);
    const fs::path victim = m_Folder / "victim";
    const auto victimBefore = readEntry(victim);

    auto lock = take();

    EXPECT_EQ(readEntry(victim), victimBefore) << "written through a link";
    if (GetParam().inUse) {
        EXPECT_FALSE(lock.has_value());
        EXPECT_EQ(readEntry(m_LockPath), before);
        return;
    }
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->holdsFile());
    EXPECT_EQ(lock->path(), m_LockPath.string());
    EXPECT_EQ(readEntry(m_LockPath), lockFileContent(getpid()));
    EXPECT_EQ(fs::status(m_LockPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(m_Folder / "victim-dangling"));
    lock->release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_LockPath)));
    // Nothing else left behind, such as a temporary file.
    for (const auto& entry : fs::directory_iterator(m_Folder.path())) {
        EXPECT_EQ(entry.path().filename(), "victim") << entry.path();
    }
}

constexpr auto kOld = std::chrono::minutes(5);

INSTANTIATE_TEST_SUITE_P(
    Locks, ExistingEntry,
    ::testing::Values(
        Existing{"Nothing", nullptr, false},
        Existing{"LiveProcess", [](auto& lock, auto&, pid_t live) { writeFile(lock, lockFileContent(live)); }, true},
        Existing{"LiveProcessUnpaddedWithMoreFields",
                 [](auto& lock, auto&, pid_t live) { writeFile(lock, std::to_string(live) + " minicom root\n"); },
                 true},
        Existing{"LiveProcessBinaryForm",
                 [](auto& lock, auto&, pid_t live) {
                     const int pid = live;
                     writeFile(lock, std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
                 },
                 true},
        Existing{"LiveInitProcess", [](auto& lock, auto&, pid_t) { writeFile(lock, lockFileContent(1)); }, true},
        Existing{"ProcessGone", [](auto& lock, auto&, pid_t) { writeFile(lock, lockFileContent(deadPid())); }, false},
        Existing{"OurPidLeftByAnEarlierProcess",
                 [](auto& lock, auto&, pid_t) { writeFile(lock, lockFileContent(getpid())); }, false},
        Existing{"EmptyJustCreated", [](auto& lock, auto&, pid_t) { writeFile(lock, ""); }, true},
        Existing{"GarbageJustCreated", [](auto& lock, auto&, pid_t) { writeFile(lock, "hello\n"); }, true},
        // Half written, with only the padding in: as long as a native int,
        // but not the old binary form.
        Existing{"FourBlanksJustCreated", [](auto& lock, auto&, pid_t) { writeFile(lock, "    "); }, true},
        Existing{"FourBlanksOld",
                 [](auto& lock, auto&, pid_t) {
                     writeFile(lock, "    ");
                     age(lock, kOld);
                 },
                 false},
        Existing{"GarbageOld",
                 [](auto& lock, auto&, pid_t) {
                     writeFile(lock, "hello\n");
                     age(lock, kOld);
                 },
                 false},
        Existing{"PidZeroOld",
                 [](auto& lock, auto&, pid_t) {
                     writeFile(lock, lockFileContent(0));
                     age(lock, kOld);
                 },
                 false},
        Existing{"SymlinkToAFile",
                 [](auto& lock, auto& folder, pid_t live) {
                     // Even a live PID behind a link is not believed.
                     writeFile(folder / "victim", lockFileContent(live));
                     fs::create_symlink(folder / "victim", lock);
                 },
                 false},
        Existing{"DanglingSymlink",
                 [](auto& lock, auto& folder, pid_t) { fs::create_symlink(folder / "victim-dangling", lock); },
                 false},
        Existing{"Fifo", [](auto& lock, auto&, pid_t) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockFolder, SecondLockInTheSameProcessIsRefusedUntilReleased)
{
    auto first = take();
    ASSERT_TRUE(first && first->holdsFile());
    EXPECT_FALSE(take().has_value());
    EXPECT_EQ(readEntry(m_LockPath), lockFileContent(getpid()));
    first.reset();
    EXPECT_FALSE(fs::exists(m_LockPath));
    auto again = take();
    EXPECT_TRUE(again && again->holdsFile());
}

struct ReleaseCase {
    const char* name;
    // Runs while the lock is held; returns what must be at the path after
    // the release, or nothing when the path must be gone.
    std::function<std::optional<std::string>(LockFile& lock, const fs::path& path)> between;
};

void PrintTo(const ReleaseCase& row, std::ostream* out) { *out << row.name; }

class Release : public LockFolder, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(Release, RemovesOnlyOurOwnFile)
{
    auto lock = take();
    ASSERT_TRUE(lock && lock->holdsFile());
    const auto expected = GetParam().between(*lock, m_LockPath);
    lock->release();
    EXPECT_FALSE(lock->holdsFile());
    EXPECT_EQ(readEntry(m_LockPath), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, Release,
    ::testing::Values(
        ReleaseCase{"Ours", [](LockFile&, const fs::path&) { return std::optional<std::string>(); }},
        ReleaseCase{"ReplacedByAnotherProcess",
                    [](LockFile&, const fs::path& path) {
                        fs::remove(path);
                        writeFile(path, lockFileContent(1));
                        return std::optional<std::string>(lockFileContent(1));
                    }},
        ReleaseCase{"AlreadyGone",
                    [](LockFile&, const fs::path& path) {
                        fs::remove(path);
                        return std::optional<std::string>();
                    }},
        ReleaseCase{"InheritedByAForkedChild",
                    [](LockFile& lock, const fs::path& path) {
                        ForkedChild child([&lock](int) {
                            lock.release();
                            return 0;
                        });
                        child.waitExit();
                        EXPECT_EQ(readEntry(path), lockFileContent(getpid())) << "removed by the child";
                        return std::optional<std::string>();
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two processes meet one stale lock file. One of them (a child here) is held
// just before it removes the file while the other side acts; whoever ends
// up with the device, the lock file names it for as long as it holds it.
struct RaceCase {
    const char* name;
    // What the other side does while the child is held: maybe take the lock
    // itself into `ours`; true when it plants the lock of another program
    // (the live process), which must then hold the device.
    std::function<bool(const fs::path& lock, std::optional<LockFile>& ours, pid_t live)> meanwhile;
};

void PrintTo(const RaceCase& row, std::ostream* out) { *out << row.name; }

class StaleRace : public LockFolder, public ::testing::WithParamInterface<RaceCase> {};

int g_HeldSignal = -1; // the child tells it is held here
int g_ReleaseHold = -1; // and waits for a byte or the end here

void holdOnce(const std::string&)
{
    if (g_HeldSignal < 0) {
        return;
    }
    [[maybe_unused]] const auto sent = ::write(g_HeldSignal, "h", 1);
    ::close(std::exchange(g_HeldSignal, -1));
    char byte;
    [[maybe_unused]] const auto got = ::read(g_ReleaseHold, &byte, 1);
}

// One byte from fd within the deadline, or 0.
char readByte(int fd, std::chrono::seconds deadline = std::chrono::seconds(10))
{
    pollfd request{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&request, 1, static_cast<int>(std::chrono::milliseconds(deadline).count())) > 0
        && ::read(fd, &byte, 1) == 1) {
        return byte;
    }
    return 0;
}

TEST_P(StaleRace, TheLockFileNamesWhoeverHoldsTheDevice)
{
    const LiveProcess live;
    writeFile(m_LockPath, lockFileContent(deadPid()));
    int held[2], release[2], outcome[2], finish[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(outcome), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const int fd : {held[0], release[1], outcome[0], finish[1]}) {
            ::close(fd);
        }
        g_HeldSignal = held[1];
        g_ReleaseHold = release[0];
        dashkin::native::setStaleRemovalHook(holdOnce);
        auto lock = take();
        const bool won = lock && lock->holdsFile();
        [[maybe_unused]] const auto sent = ::write(outcome[1], won ? "w" : "l", 1);
        // Holds the device until told to let go.
        char byte;
        [[maybe_unused]] const auto got = ::read(finish[0], &byte, 1);
        lock.reset();
        _exit(0);
    }
    for (const int fd : {held[1], release[0], outcome[1], finish[0]}) {
        ::close(fd);
    }
    ASSERT_EQ(readByte(held[0]), 'h') << "the child never reached the stale file";
    std::optional<LockFile> ours;
    const bool programHolds = GetParam().meanwhile(m_LockPath, ours, live.pid());
    ::close(release[1]);
    const char childOutcome = readByte(outcome[0]);
    ASSERT_NE(childOutcome, 0) << "the child did not finish";
    const bool childHolds = childOutcome == 'w';
    const bool weHold = ours && ours->holdsFile();
    EXPECT_EQ(int{childHolds} + int{weHold} + int{programHolds}, 1)
        << "child " << childHolds << ", this process " << weHold << ", the other program " << programHolds;
    // Checked while every side still holds what it took.
    const pid_t holder = childHolds ? child : weHold ? getpid() : live.pid();
    EXPECT_EQ(readEntry(m_LockPath), lockFileContent(holder));
    ::close(finish[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ours.reset();
    for (const int fd : {held[0], outcome[0]}) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, StaleRace,
    ::testing::Values(
        // This process takes the same path meanwhile.
        RaceCase{"AnotherOfOurProcessesTries",
                 [](const fs::path& lock, std::optional<LockFile>& ours, pid_t) {
                     ours = lockDeviceIn(lock.parent_path().string(), kDevice);
                     return false;
                 }},
        // A program of the lock-file convention, which knows no flock,
        // removes the stale file and makes its own, which the file system
        // may give the same inode number.
        RaceCase{"AProgramReplacesIt",
                 [](const fs::path& lock, std::optional<LockFile>&, pid_t live) {
                     fs::remove(lock);
                     writeFile(lock, lockFileContent(live));
                     return true;
                 }},
        // Or takes it over in place.
        RaceCase{"AProgramRewritesItInPlace",
                 [](const fs::path& lock, std::optional<LockFile>&, pid_t live) {
                     std::ofstream(lock, std::ios::binary | std::ios::trunc) << lockFileContent(live);
                     return true;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders and files this user may not change. As root the attempt runs in a
// child that has dropped to an unprivileged user, since root may write
// anywhere.
enum class Outcome : std::uint8_t { InUse = 10, WithoutFile, WithFile };

struct Restricted {
    const char* name;
    fs::perms folderMode;
    bool missingFolder;
    bool liveLock;   // a live process's lock file is there
    bool staleOfRoot; // a stale lock file that only root may remove
    Outcome outcome;
};

void PrintTo(const Restricted& row, std::ostream* out) { *out << row.name; }

class RestrictedFolder : public LockFolder, public ::testing::WithParamInterface<Restricted> {};

TEST_P(RestrictedFolder, OpensWithoutOurFileUnlessSomeoneLiveHoldsIt)
{
    const Restricted& row = GetParam();
    if (row.staleOfRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a file of another user";
    }
    const LiveProcess live;
    if (row.liveLock) {
        writeFile(m_LockPath, lockFileContent(live.pid()));
    }
    if (row.staleOfRoot) {
        writeFile(m_LockPath, lockFileContent(deadPid()));
    }
    const std::string folder = row.missingFolder ? (m_Folder / "missing").string() : m_Folder.path().string();
    fs::permissions(m_Folder.path(), row.folderMode);

    ForkedChild child([&folder](int) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 1;
        }
        auto lock = lockDeviceIn(folder, kDevice);
        const Outcome outcome = !lock ? Outcome::InUse : lock->holdsFile() ? Outcome::WithFile : Outcome::WithoutFile;
        lock.reset();
        return static_cast<int>(outcome);
    });
    EXPECT_EQ(child.waitExit(), static_cast<int>(row.outcome));
    if (row.liveLock || row.staleOfRoot) {
        EXPECT_TRUE(fs::exists(m_LockPath));
    }
}

constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                           | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
constexpr auto kShared = fs::perms::all | fs::perms::sticky_bit;

INSTANTIATE_TEST_SUITE_P(
    Locks, RestrictedFolder,
    ::testing::Values(Restricted{"NotWritable", kReadOnly, false, false, false, Outcome::WithoutFile},
                      Restricted{"NotWritableLiveLock", kReadOnly, false, true, false, Outcome::InUse},
                      Restricted{"Missing", kReadOnly, true, false, false, Outcome::WithoutFile},
                      Restricted{"SharedFree", kShared, false, false, false, Outcome::WithFile},
                      Restricted{"SharedLiveLockOfRoot", kShared, false, true, false, Outcome::InUse},
                      Restricted{"SharedStaleLockOfRoot", kShared, false, false, true, Outcome::WithoutFile}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
