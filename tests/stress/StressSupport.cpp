// SPDX-License-Identifier: MIT
#include "StressSupport.h"

#include <cstdio>

namespace vellmar::test {

// Port 1 with index 200 gives "P1 000200\n"; two full-width ints still fit the buffer.
std::string shownLine(int port, int index)
{
    char line[32];
    std::snprintf(line, sizeof line, "P%d %06d\n", port, index);
    return line;
}

std::string sentLine(int port, int index)
{
    std::string line = shownLine(port, index);
    // The final LF becomes CR and a new LF follows, so the sent line is one byte longer than the
    // shown one.
    line.back() = '\r';
    return line + '\n';
}

LineSource::LineSource(const Pty& port, int number, std::chrono::microseconds pause)
    : m_Port(port), m_Number(number)
{
    m_Thread = std::thread(&LineSource::run, this, pause);
}

LineSource::~LineSource() { stop(std::chrono::milliseconds(0)); }

bool LineSource::stop(std::chrono::milliseconds deadline)
{
    // Already joined, as when the destructor follows an explicit stop(): the earlier result
    // stands.
    if (!m_Thread.joinable()) {
        return m_Finished;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Stored before m_Stop, because run() reads the deadline only after it has seen the flag.
    m_StopDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
    m_Stop = true;
    m_Thread.join();
    return m_Finished;
}

void LineSource::run(std::chrono::microseconds pause)
{
    const auto pastStopDeadline = [this] {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return now.count() > m_StopDeadline.load();
    };
    for (int index = 0;; ++index) {
        // Checked only between lines, so a finished stream ends with a whole line.
        if (m_Stop) {
            m_Finished = true;
            return;
        }
        const std::string line = sentLine(m_Number, index);
        std::size_t written = 0;
        while (written < line.size()) {
            const std::size_t n = m_Port.sendSome(std::string_view(line).substr(written));
            written += n;
            if (n == 0) {
                // A stop lets a blocked line keep trying until the deadline. Giving up skips both
                // m_Finished and m_Lines, so a partly sent line is not counted.
                if (m_Stop && pastStopDeadline()) {
                    return;
                }
                // The line is full: nobody reads this port just now.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ++m_Lines;
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
}

} // namespace vellmar::test
