// SPDX-License-Identifier: MIT
#include "ProcessEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

namespace dashkin {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler, which only writes the signal's
// number there: write() is safe in a handler, and so is a lock-free atomic.
// Both ends are non-blocking, so a full pipe drops a byte rather than
// blocking the handler; one byte waiting is enough to end.
std::atomic<int> g_SignalWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onEndSignal(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_SignalWrite.load(), &byte, 1);
    errno = saved;
}

bool makePipe(int fds[2])
{
    if (::pipe(fds) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// From the first call on, the ending signals no longer end the process by
// themselves; each makes the returned descriptor readable. -1 when no pipe
// could be made.
int watchEndSignals()
{
    static const int readEnd = [] {
        int fds[2];
        if (!makePipe(fds)) {
            return -1;
        }
        g_SignalWrite = fds[1];
        for (const int signal : kEndSignals) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = onEndSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signal, &action, nullptr);
        }
        return fds[0];
    }();
    return readEnd;
}

// The next ending signal that arrived, without waiting.
std::optional<int> takeEndSignal(int fd)
{
    unsigned char byte = 0;
    ssize_t got = -1;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        return std::nullopt;
    }
    return byte;
}

} // namespace

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void endProcessOnSignals()
{
    const int fd = watchEndSignals();
    if (fd < 0) {
        return;
    }
    std::thread([fd] {
        for (;;) {
            pollfd request{fd, POLLIN, 0};
            if (::poll(&request, 1, -1) > 0) {
                if (const auto signal = takeEndSignal(fd)) {
                    endProcess(128 + *signal);
                }
            }
        }
    }).detach();
}

} // namespace dashkin
