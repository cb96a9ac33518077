// SPDX-License-Identifier: MIT
#include "Pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellmar::test {

namespace {

using Clock = std::chrono::steady_clock;

// Makes a pseudo-terminal pair and plays the far end through its non-blocking master. Sending and
// receiving try the transfer first and poll only when it cannot go on, with the time left to a
// steady-clock deadline as the poll's timeout. A descriptor of -1 marks an end that is closed or
// was never opened, so the closing methods can run in any order and more than once.
int msLeft(Clock::time_point deadline)
{
    // Rounded up, so that 0.4 ms left becomes a poll of 1 ms; rounded down it would be 0, and the
    // caller would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Pty::Pty(Line line)
{
    char name[256] = {};
    if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed: errno " << errno;
        return;
    }
    m_SlavePath = name;
    ::fcntl(m_Master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
    // Never blocks, so that drain and sendSome can ask "what now".
    ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
    if (line == Line::Raw) {
        termios raw{};
        ::tcgetattr(m_Slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_Slave, TCSANOW, &raw);
    }
}

Pty::~Pty() { closeFarEnd(); }

void Pty::send(std::string_view bytes) const
{
    auto deadline = Clock::now() + kDeadline;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_Master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            // Progress starts the time afresh: the deadline bounds a stall, not the whole
            // transfer.
            deadline = Clock::now() + kDeadline;
            continue;
        }
        // An interrupted write or a full line is no failure; both go on to the poll and try again.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            ADD_FAILURE() << "write to the pty master failed: errno " << errno;
            return;
        }
        // The line is full until the port reads.
        pollfd watched{m_Master, POLLOUT, 0};
        if (::poll(&watched, 1, msLeft(deadline)) == 0 && Clock::now() >= deadline) {
            ADD_FAILURE() << "the pty took nothing of " << bytes.size() << " bytes in time";
            return;
        }
    }
}

std::size_t Pty::sendSome(std::string_view bytes) const
{
    const ssize_t n = ::write(m_Master, bytes.data(), bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string Pty::receive(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::string text;
    const auto deadline = Clock::now() + timeout;
    while (text.size() < count) {
        char buffer[4096];
        // Asks only for what is missing: with count 10 and 7 bytes held it reads at most 3, and
        // later bytes stay queued for the next call.
        const ssize_t n = ::read(m_Master, buffer, std::min(sizeof buffer, count - text.size()));
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // End of file or a real error ends the wait early with what has come so far. The test for
        // 0 stands first because errno means nothing then.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
        pollfd watched{m_Master, POLLIN, 0};
        if (::poll(&watched, 1, msLeft(deadline)) <= 0) {
            break;
        }
    }
    return text;
}

std::string Pty::drain() const
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_Master, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void Pty::closeMaster()
{
    if (m_Master >= 0) {
        ::close(m_Master);
        // Forgetting the number keeps the destructor from closing a descriptor that has since been
        // given to something else.
        m_Master = -1;
    }
}

void Pty::closeFarEnd()
{
    closeMaster();
    if (m_Slave >= 0) {
        ::close(m_Slave);
        m_Slave = -1;
    }
}

bool sameTermios(const termios& a, const termios& b)
{
    // Of the control characters only VMIN and VTIME count; a difference in the others goes
    // unnoticed.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b)
           && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

termios lineSettings(const Pty& pty)
{
    termios settings{};
    EXPECT_EQ(::tcgetattr(pty.slave(), &settings), 0);
    return settings;
}

} // namespace vellmar::test
