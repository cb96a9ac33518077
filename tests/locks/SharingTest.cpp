// SPDX-License-Identifier: MIT
// The port against real terminal programs on a pseudo-terminal: one that
// uses lock files and one that uses flock. Each side must keep the other
// out, and our lock file must go away however the port ends.
#include "Dashkin.h"
#include "Environment.h"
#include "Locks.h"
#include "Pty.h"
#include "TempFolder.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vellmar::test;

// The peers start under script(1), which takes its time on a busy machine.
constexpr auto kPeerDeadline = 15s;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((fs::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// A pseudo-terminal whose far end stays open; Com 1 is mapped to it and the
// other ports to paths that do not exist.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(lockFolder().c_str(), W_OK) != 0) {
            GTEST_SKIP() << "the lock folder " << lockFolder() << " is not writable for this user";
        }
        m_Device = m_Pty.slavePath();
        mapPorts({{1, &m_Pty}});
        // "/dev/pts/7" is locked as "LCK..pts_7", as the lock-file programs do.
        m_LockPath = lockFilePathOf(m_Device);
    }

    std::optional<std::string> lockContent() const { return lockFileOf(m_Device); }

    const Pty m_Pty{Pty::Line::AsMade};
    std::string m_Device;
    fs::path m_LockPath;
};

// A terminal program run under script(1), which gives it the terminal it
// insists on. Its screen goes to a typescript file that we watch.
class Program {
public:
    Program(const std::string& command, const fs::path& typescript) : m_Typescript(typescript)
    {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            ::close(input[1]);
            setenv("TERM", "xterm", 1);
            execlp("script", "script", "-qfec", command.c_str(), typescript.c_str(), nullptr);
            _exit(127);
        }
        ::close(input[0]);
        // Held open so that the program never sees the end of its input.
        m_Input = input[1];
    }
    ~Program()
    {
        if (m_Pid > 0 && !exited()) {
            kill(m_Pid, SIGTERM);
            if (!waitUntil([this] { return exited(); }, 5s)) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, nullptr, 0);
            }
        }
        ::close(m_Input);
        // script's child was handed to us (we are a subreaper) when script
        // ended: reap it too, since a zombie still counts as a live owner
        // of its lock file.
        waitUntil([] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return errno == ECHILD;
        }, 5s);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool exited()
    {
        if (m_Status) {
            return true;
        }
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Status = status;
        }
        return m_Status.has_value();
    }
    std::optional<int> exitCode() const
    {
        return m_Status && WIFEXITED(*m_Status) ? std::optional<int>(WEXITSTATUS(*m_Status)) : std::nullopt;
    }
    std::string screen() const { return readAll(m_Typescript); }
    bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    std::optional<int> m_Status;
    fs::path m_Typescript;
};

struct Peer {
    const char* name;
    const char* program;
    const char* command; // {} stands for the device
    const char* ready;   // shown once it holds the port
    const char* refusal; // shown when it finds the port taken
};

void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.name; }

class AgainstPeer : public PtyPort, public ::testing::WithParamInterface<Peer> {
protected:
    void SetUp() override
    {
        for (const char* needed : {GetParam().program, "script"}) {
            if (!onPath(needed)) {
                GTEST_SKIP() << needed << " is not installed (scripts/install-deps test installs it)";
            }
        }
        PtyPort::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_Scratch.emplace("vellmar-peer");
    }
    void TearDown() override
    {
        // A peer ended by a signal may leave its lock file behind.
        if (const auto content = lockContent()) {
            const long pid = std::atol(content->c_str());
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                fs::remove(m_LockPath);
            }
        }
    }

    std::unique_ptr<Program> start()
    {
        std::string command = GetParam().command;
        command.replace(command.find("{}"), 2, m_Device);
        return std::make_unique<Program>(command, *m_Scratch / ("screen" + std::to_string(++m_Runs)));
    }

    std::optional<TempFolder> m_Scratch;
    int m_Runs = 0;
};

TEST_P(AgainstPeer, PortIsBusyWhileThePeerHoldsIt)
{
    auto peer = start();
    ASSERT_TRUE(waitUntil([&] { return peer->shows(GetParam().ready) || peer->exited(); }, kPeerDeadline))
        << "never got ready:\n" << peer->screen();
    ASSERT_FALSE(peer->exited()) << peer->screen();

    EXPECT_FALSE(Dashkin(1).isValid());
    EXPECT_FALSE(peer->exited()) << "we disturbed the peer:\n" << peer->screen();

    peer.reset();
    Dashkin after(1);
    EXPECT_TRUE(after.isValid()) << "still refused once the peer ended";
}

TEST_P(AgainstPeer, PeerFindsThePortBusyWhileWeHoldIt)
{
    {
        Dashkin ours(1);
        ASSERT_TRUE(ours.isValid());
        ASSERT_EQ(lockContent(), lockFileContent(getpid()));

        auto peer = start();
        ASSERT_TRUE(waitUntil([&] { return peer->exited(); }, kPeerDeadline))
            << "peer took the port:\n" << peer->screen();
        EXPECT_NE(peer->exitCode(), 0);
        EXPECT_TRUE(peer->shows(GetParam().refusal)) << peer->screen();
    }
    EXPECT_EQ(lockContent(), std::nullopt);
    auto peer = start();
    EXPECT_TRUE(waitUntil([&] { return peer->shows(GetParam().ready) || peer->exited(); }, kPeerDeadline));
    EXPECT_FALSE(peer->exited()) << "refused after we closed:\n" << peer->screen();
}

INSTANTIATE_TEST_SUITE_P(
    Locks, AgainstPeer,
    ::testing::Values(
        Peer{"LockFileUser", "minicom", "minicom -D {}", "Press CTRL-A Z", "is locked"},
        Peer{"FlockUser", "picocom", "picocom {}", "Terminal ready", "cannot lock"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Ending { Exit, Killed };

void PrintTo(Ending ending, std::ostream* out) { *out << (ending == Ending::Exit ? "Exit" : "Killed"); }

class ProcessEnd : public PtyPort, public ::testing::WithParamInterface<Ending> {};

// A port still open when its process ends: the exit handler closes it and
// the lock file goes with it; a killed process leaves a stale file that the
// next open removes.
TEST_P(ProcessEnd, LeavesNoLockThatBlocksTheNextOpen)
{
    int ready[2];
    int proceed[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(proceed), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(proceed[1]);
        // Never destroyed: only the exit handler closes it.
        auto* port = new Dashkin(1);
        const char opened = port->isValid() ? 'y' : 'n';
        if (::write(ready[1], &opened, 1) != 1) {
            _exit(2);
        }
        char byte;
        while (::read(proceed[0], &byte, 1) > 0) {
        }
        std::exit(0);
    }
    ::close(ready[1]);
    ::close(proceed[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, 'y');
    EXPECT_EQ(lockContent(), lockFileContent(child));

    if (GetParam() == Ending::Killed) {
        kill(child, SIGKILL);
    }
    ::close(proceed[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    if (GetParam() == Ending::Exit) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(lockContent(), std::nullopt);
    } else {
        EXPECT_EQ(lockContent(), lockFileContent(child));
    }
    Dashkin next(1);
    EXPECT_TRUE(next.isValid());
    EXPECT_EQ(lockContent(), lockFileContent(getpid()));
}

INSTANTIATE_TEST_SUITE_P(Locks, ProcessEnd, ::testing::Values(Ending::Exit, Ending::Killed),
                         [](const auto& info) { return info.param == Ending::Exit ? "Exit" : "Killed"; });

// The device named through a symlink, as /dev/serial/by-id names them, is
// locked under its real name.
TEST_F(PtyPort, SymlinkedDeviceIsLockedUnderItsRealName)
{
    const TempFolder folder("vellmar-byid");
    const fs::path link = folder / "usb-Vendor_Serial-if00";
    fs::create_symlink(m_Device, link);
    setenv("DASHKIN_COM2", link.c_str(), 1);
    {
        Dashkin viaLink(2);
        EXPECT_TRUE(viaLink.isValid());
        EXPECT_EQ(lockContent(), lockFileContent(getpid()));
        EXPECT_FALSE(fs::exists(lockFolder() / ("LCK.." + link.filename().string())));
    }
    EXPECT_EQ(lockContent(), std::nullopt);
}

} // namespace
