// SPDX-License-Identifier: MIT
#include "Interrupt.h"

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace dashkin {

// On Linux a sleep is one futex wait on the request word itself: a pause
// that nothing interrupts costs a single system call, which matters for a
// thread that pauses 20 times a second for the life of the program.
// Elsewhere a condition variable does the same.
struct InterruptState {
#if defined(__linux__)
    std::atomic<std::uint32_t> interrupted{0};
#else
    std::mutex mutex;
    std::condition_variable wake;
    bool interrupted = false;
#endif
};

namespace {

const std::shared_ptr<InterruptState>& threadState()
{
    thread_local const auto state = std::make_shared<InterruptState>();
    return state;
}

#if defined(__linux__)
long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout, nullptr, 0);
}
#endif

} // namespace

InterruptHandle::InterruptHandle(std::shared_ptr<InterruptState> state) : m_State(std::move(state)) {}

void InterruptHandle::interrupt() const
{
#if defined(__linux__)
    m_State->interrupted.store(1, std::memory_order_release);
    futex(m_State->interrupted, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
#else
    {
        const std::lock_guard lock(m_State->mutex);
        m_State->interrupted = true;
    }
    m_State->wake.notify_all();
#endif
}

InterruptHandle currentThreadInterruptHandle() { return InterruptHandle(threadState()); }

bool sleepInterruptibly(std::chrono::milliseconds duration)
{
    InterruptState& state = *threadState();
#if defined(__linux__)
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::chrono::nanoseconds left = duration;
    for (;;) {
        if (state.interrupted.exchange(0, std::memory_order_acq_rel) != 0) {
            return false;
        }
        const timespec timeout{static_cast<std::time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        // Returns at the time-out, on a wake, at once if a request came in
        // meanwhile (the word is no longer 0), or on a signal.
        if (futex(state.interrupted, FUTEX_WAIT_PRIVATE, 0, &timeout) != 0 && errno == ETIMEDOUT) {
            return state.interrupted.exchange(0, std::memory_order_acq_rel) == 0;
        }
        left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return state.interrupted.exchange(0, std::memory_order_acq_rel) == 0;
        }
    }
#else
    std::unique_lock lock(state.mutex);
    const bool interrupted = state.wake.wait_for(lock, duration, [&] { return state.interrupted; });
    state.interrupted = false;
    return !interrupted;
#endif
}

} // namespace dashkin
