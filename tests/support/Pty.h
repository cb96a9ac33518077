// SPDX-License-Identifier: MIT
// A pseudo-terminal pair standing in for a serial line: the test plays the
// far end on the master, and a port is mapped to the slave's path.
#pragma once

#include "Waiting.h"

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vellmar::test {

class Pty {
public:
    enum class Line {
        // Carries bytes as they are before any port opens it, so that
        // nothing sent ahead comes back as an echo.
        Raw,
        // Cooked, as the system makes a new one: whatever a port sets at
        // open and puts back at close shows against these settings.
        AsMade,
    };

    explicit Pty(Line line = Line::Raw);
    // Closes whichever ends are still open.
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Both ends are close-on-exec; the slave stays open in the test, so the
    // line never hangs up while a port closes and reopens it.
    int master() const { return m_Master; }
    int slave() const { return m_Slave; }
    const std::string& slavePath() const { return m_SlavePath; }

    // Everything written, or a test failure when the line takes nothing
    // for the deadline.
    void send(std::string_view bytes) const;
    // Writes what fits now, without waiting; the number of bytes written.
    std::size_t sendSome(std::string_view bytes) const;
    // Reads until count bytes have come, never more, or the timeout passes.
    std::string receive(std::size_t count, std::chrono::milliseconds timeout = kDeadline) const;
    // Whatever has arrived by now, without waiting.
    std::string drain() const;

    // The far end hangs up; the test keeps the slave to look at the line.
    void closeMaster();
    // The far end goes away for good: the test holds nothing of the device.
    void closeFarEnd();

private:
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_SlavePath;
};

// The line settings that the native library sets and restores.
bool sameTermios(const termios& a, const termios& b);
// The slave's settings now.
termios lineSettings(const Pty& pty);

} // namespace vellmar::test
