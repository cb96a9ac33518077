// SPDX-License-Identifier: MIT
// A copy of this process made by fork, for what only a whole process shows:
// exit handlers, signal dispositions, descriptors shared across a fork.
#pragma once

#include "Waiting.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace vellmar::test {

// The child runs body with the write end of a pipe that the parent reads,
// and ends with _exit(what body returns); a body that wants the exit
// handlers to run calls std::exit itself. Killed when the object goes if it
// still runs.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int(int report)>& body);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Still the child's after it has ended.
    pid_t pid() const { return m_Pid; }

    // What the child reported, until count bytes have come, the child has
    // closed its end, or the timeout passes.
    std::string readReport(std::size_t count = std::numeric_limits<std::size_t>::max(),
                           std::chrono::milliseconds timeout = kDeadline);
    // Waits for the end and kills the child at the deadline. The exit
    // status, or nothing when it did not end by itself in time or a signal
    // ended it.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kDeadline);

private:
    pid_t m_Pid = -1;
    bool m_Reaped = false;
    std::optional<int> m_Exit;
    int m_Report = -1;
};

} // namespace vellmar::test
