// SPDX-License-Identifier: MIT
// Helpers shared by the serial tests: capturing standard output, waiting on
// a condition with a deadline, pseudo-terminals and child processes.
#pragma once

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// Generous: the machines are shared and slow, and a deadline only matters
// when something is broken.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

// Runs body with file descriptor 1 redirected and returns what it printed.
std::string captureStdout(const std::function<void()>& body);

std::vector<std::string> splitLines(const std::string& text);

// Polls condition until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDeadline);

// Runs body on its own thread; false when it did not finish in time (the
// thread is then left behind, and the test is failing anyway).
bool finishesWithin(std::function<void()> body, std::chrono::milliseconds timeout = kDeadline);

// A pseudo-terminal pair. The test plays the far end on the master; the
// slave path is what a port is mapped to. Both ends close-on-exec.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return m_Master; }
    int slave() const { return m_Slave; }
    const std::string& slavePath() const { return m_SlavePath; }

    // Everything written, or a test failure.
    void send(const std::string& bytes);
    // Reads until exactly count bytes have come or the timeout passes.
    std::string receive(std::size_t count, std::chrono::milliseconds timeout = kDeadline);
    void closeMaster();

private:
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_SlavePath;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// A program started with its standard output and error on pipes, and
// SIGTERM, SIGINT, SIGHUP and SIGPIPE at their defaults whatever this
// process inherited.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::map<std::string, std::string>& environment,
                 const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_Pid; }
    // Closes our end of its standard output: from then on every write there
    // fails with EPIPE.
    void closeStdout();

    // The next whole line of standard output, without its line end; nothing
    // when none came in time or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDeadline);
    // Waits for the end; the exit status, or nothing when it did not end in
    // time or was killed by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kDeadline);
    // What is left on standard output and everything on standard error, read
    // until both end (call after waitExit).
    std::string remainingStdout();
    std::string allStderr();

private:
    int m_Pid = -1;
    int m_Stdout = -1;
    int m_Stderr = -1;
    std::string m_Pending;
    bool m_Exited = false;
};

// The line settings that the native library sets and restores.
bool sameTermios(const termios& a, const termios& b);

// The system's lock folder, where the native library keeps lock files.
std::filesystem::path lockFolder();

// The lock file that the native library keeps for a device (a path below
// /dev), or nothing when there is none.
std::optional<std::string> lockFileOf(const std::string& device);

// The content of a lock file naming pid.
std::string lockFileContent(int pid);

// Whether an exclusive flock on the device can be had now.
bool flockIsFree(const std::string& device);

// The environment every test program runs under: each port mapped to a path
// that does not exist, with overrides.
std::map<std::string, std::string> safePorts(const std::map<std::string, std::string>& overrides = {});

} // namespace testsupport
