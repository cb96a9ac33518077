// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include "Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vellmar::test {

// Starts a program with posix_spawn and gathers what it prints into m_Out and m_Err. The reading
// and waiting methods take text from the pipes through collect(), which drains both streams, so
// the program is not held up on one while a test waits for the other. m_ReadTo marks how much of
// m_Out readLine() and remainingStdout() have handed out; lines() and waitForLine() look at the
// whole text and leave the mark alone. The exit status is taken once into m_Status, and after that
// the pid is neither signalled nor waited for again.
ChildProcess::ChildProcess(const std::string& program, const Environment& environment,
                           const std::vector<std::string>& args)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends themselves out of the program; only the copies that dup2
    // puts on its standard output and error survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    if (const char* path = std::getenv("PATH"); path != nullptr && !environment.contains("PATH")) {
        entries.push_back(std::string("PATH=") + path);
    }
    // The pointers lead into the strings of entries, so entries must not change from here until
    // the spawn; the same holds for words and argv below.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal ignored here would stay ignored across exec, unlike one with a handler.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number itself. Our copies of the write ends are closed
    // afterwards either way, or the pipes would never report their end.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_Stdout = out[0];
    m_Stderr = err[0];
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << failed;
        return;
    }
    m_Pid = pid;
}

ChildProcess::~ChildProcess()
{
    kill();
    closeStdout();
    if (m_Stderr >= 0) {
        ::close(m_Stderr);
    }
}

// The -1 tells collect() and the waiting loops that this stream is over; text already in m_Out
// stays readable.
void ChildProcess::closeStdout()
{
    if (m_Stdout >= 0) {
        ::close(m_Stdout);
        m_Stdout = -1;
    }
}

bool ChildProcess::collect(Clock::time_point deadline)
{
    pollfd watched[2] = {{m_Stdout, POLLIN, 0}, {m_Stderr, POLLIN, 0}};
    if (m_Stdout < 0 && m_Stderr < 0) {
        return false;
    }
    // Rounded up, so that the last fraction of a millisecond is waited for and not spun through. A
    // deadline already past becomes 0, a look without waiting; a negative timeout would wait for
    // ever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative descriptor is left out of the poll.
    if (::poll(watched, 2, static_cast<int>(std::max<decltype(left)>(left, 0))) <= 0) {
        return false;
    }
    bool got = false;
    // Reads once, at most 4096 bytes, which cannot block after poll has reported the descriptor;
    // more is left for the next round. A hangup also lands here, and the read that then gives 0
    // closes the pipe.
    const auto take = [&](int& fd, short revents, std::string& text) {
        if (revents == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            got = true;
        } else {
            ::close(fd);
            fd = -1;
        }
    };
    take(m_Stdout, watched[0].revents, m_Out);
    take(m_Stderr, watched[1].revents, m_Err);
    // Also true when one pipe has just ended without text while the other is still open, so that
    // callers go on.
    return got || m_Stdout >= 0 || m_Stderr >= 0;
}

void ChildProcess::collectToEnd()
{
    // One deadline for all rounds together, so steady output cannot extend the wait.
    const auto deadline = Clock::now() + kDeadline;
    while ((m_Stdout >= 0 || m_Stderr >= 0) && collect(deadline)) {
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Text already gathered is served before any waiting. With "a\nb" in m_Out and the mark at
        // 0, this returns "a" and moves the mark to 2; "b" stays until its line end comes.
        if (const auto end = m_Out.find('\n', m_ReadTo); end != std::string::npos) {
            std::string line = m_Out.substr(m_ReadTo, end - m_ReadTo);
            m_ReadTo = end + 1;
            return line;
        }
        // Once standard output has ended no line can come, even if standard error is still open.
        if (m_Stdout < 0 || !collect(deadline)) {
            return std::nullopt;
        }
    }
}

std::vector<std::string> ChildProcess::lines()
{
    // A deadline of now makes each round a poll without waiting, so this stops as soon as the
    // pipes have nothing ready.
    while (collect(Clock::now())) {
    }
    return splitLines(m_Out);
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Searches from the first line on, so a line that readLine() has already returned counts
        // too.
        const std::vector<std::string> printed = splitLines(m_Out);
        if (std::find(printed.begin(), printed.end(), line) != printed.end()) {
            return true;
        }
        if (m_Stdout < 0 || Clock::now() >= deadline) {
            return false;
        }
        collect(deadline);
    }
}

bool ChildProcess::reaped()
{
    // waitpid gives the status of a child only once, so it is kept, and its presence stops further
    // calls on a pid the system may have reused.
    if (!m_Status && m_Pid > 0) {
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Status = status;
        }
    }
    return m_Status.has_value();
}

bool ChildProcess::running() { return m_Pid > 0 && !reaped(); }

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (m_Pid <= 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    bool killed = false;
    while (!reaped()) {
        if (Clock::now() >= deadline) {
            kill();
            killed = true;
            break;
        }
        // Reading on meanwhile, so that a full pipe never holds it up.
        if (!collect(std::min(deadline, Clock::now() + 2ms))) {
            // With both pipes closed collect() returns at once, and without this pause the loop
            // would spin.
            std::this_thread::sleep_for(2ms);
        }
    }
    // The killed flag counts even if the program managed to exit just before kill(), which then
    // stores a normal status.
    if (killed || !WIFEXITED(*m_Status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*m_Status);
}

void ChildProcess::kill()
{
    // reaped() first picks up a program that has already ended; otherwise the blocking wait is
    // short, since SIGKILL cannot be caught.
    if (m_Pid > 0 && !reaped()) {
        ::kill(m_Pid, SIGKILL);
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
        m_Status = status;
    }
}

std::string ChildProcess::remainingStdout()
{
    collectToEnd();
    std::string rest = m_Out.substr(m_ReadTo);
    m_ReadTo = m_Out.size();
    return rest;
}

std::string ChildProcess::allStderr()
{
    collectToEnd();
    return m_Err;
}

} // namespace vellmar::test
