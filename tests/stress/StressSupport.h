// SPDX-License-Identifier: MIT
// Load for the stress tests: numbered lines streamed into a port from a
// thread of their own, and the process's CPU time.
#pragma once

#include "Pty.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace vellmar::test {

// Sanitized builds run several times slower; their runs do less of the
// same work (see CMakeLists.txt).
#ifndef VELLMAR_STRESS_SCALE
#define VELLMAR_STRESS_SCALE 1.0
#endif
inline int scaled(int count) { return static_cast<int>(count * VELLMAR_STRESS_SCALE); }
// How many times the CPU an idle terminal costs in this build; the race
// checker's own background work alone costs several per cent of a core.
#ifndef VELLMAR_STRESS_CPU_SLOWDOWN
#define VELLMAR_STRESS_CPU_SLOWDOWN 1.0
#endif
inline constexpr double kCpuSlowdown = VELLMAR_STRESS_CPU_SLOWDOWN;

// Line `index` of port `port` as sent: "P3 000123\r\n".
std::string sentLine(int port, int index);
// The same line as the receive area shows it: "P3 000123\n".
std::string shownLine(int port, int index);

// Streams sentLine(port, 0), sentLine(port, 1), ... into the far end of a
// port, one line every `pause` (none: as fast as the line takes them).
// Writes never wait, so the thread can stop at any time; stop() ends only
// after a whole line.
class LineSource {
public:
    LineSource(const Pty& port, int number, std::chrono::microseconds pause);
    ~LineSource();
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // Ends the stream after the line being written; false if that line could
    // not be finished before the deadline (nobody reads the port).
    bool stop(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Lines written completely so far.
    int linesSent() const { return m_Lines.load(); }

private:
    void run(std::chrono::microseconds pause);

    const Pty& m_Port;
    const int m_Number;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<int> m_Lines{0};
    std::atomic<std::chrono::milliseconds::rep> m_StopDeadline{0};
    std::thread m_Thread;
};

} // namespace vellmar::test
