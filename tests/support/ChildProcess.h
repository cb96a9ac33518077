// SPDX-License-Identifier: MIT
// A program run as a child process, its standard output and error on pipes
// that the test reads.
#pragma once

#include "Waiting.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::test {

// Started in the current folder with exactly the given environment (and
// this process's PATH when it has none), with SIGTERM, SIGINT, SIGHUP and
// SIGPIPE at their defaults whatever this process inherited. Killed when
// the object goes if it still runs.
class ChildProcess {
public:
    using Environment = std::map<std::string, std::string>;

    ChildProcess(const std::string& program, const Environment& environment, const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_Pid; }
    // Closes our end of its standard output: from then on every write there
    // fails with EPIPE.
    void closeStdout();

    // The next whole line of standard output not yet read this way, without
    // its line end; nothing when none came in time or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDeadline);
    // Every line printed so far, a last one without its line end too.
    std::vector<std::string> lines();
    // Waits until the program has printed line; false at the deadline.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = kDeadline);

    bool running();
    // Waits for the end and kills the program at the deadline. The exit
    // status, or nothing when it did not end by itself in time or a signal
    // ended it.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kDeadline);
    void kill();

    // After the end: what is left on standard output past the lines read,
    // and everything on standard error, read until both end.
    std::string remainingStdout();
    std::string allStderr();

private:
    using Clock = std::chrono::steady_clock;

    // Takes what the pipes have, waiting until deadline for the first of
    // it; false when nothing came.
    bool collect(Clock::time_point deadline);
    // Collects until the pipes end or the deadline passes.
    void collectToEnd();
    bool reaped();

    int m_Pid = -1;
    int m_Stdout = -1;
    int m_Stderr = -1;
    std::string m_Out;
    std::size_t m_ReadTo = 0;
    std::string m_Err;
    std::optional<int> m_Status; // as waitpid gives it, once reaped
};

} // namespace vellmar::test
