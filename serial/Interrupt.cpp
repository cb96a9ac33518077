// SPDX-License-Identifier: MIT
#include "Interrupt.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#endif

#include <utility>

namespace dashkin {

namespace {

const std::shared_ptr<Pause>& threadPause()
{
    thread_local const auto pause = std::make_shared<Pause>();
    return pause;
}

} // namespace

#if defined(__linux__)

// A sleep is one futex wait on the request word itself and reads no clock: a
// pause that nothing interrupts costs a single system call and touches only
// the pause, which matters for a thread that pauses 20 times a second for
// the life of the program.

namespace {

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout, nullptr, 0);
}

} // namespace

[[gnu::hot]] bool Pause::sleep(std::chrono::milliseconds duration)
{
    if (m_Interrupted.exchange(0, std::memory_order_acq_rel) != 0) {
        return false;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const timespec timeout{static_cast<std::time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    // Ends at the time-out, on a wake, at once if a request came in
    // meanwhile (the word is no longer 0), or early when a signal handler
    // ran; the kernel itself resumes the wait after any other signal.
    futex(m_Interrupted, FUTEX_WAIT_PRIVATE, 0, &timeout);
    return m_Interrupted.exchange(0, std::memory_order_acq_rel) == 0;
}

void Pause::interrupt()
{
    m_Interrupted.store(1, std::memory_order_release);
    futex(m_Interrupted, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

#else

// Without a futex, a condition variable does the same.

bool Pause::sleep(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_Mutex);
    const bool interrupted = m_Wake.wait_for(lock, duration, [this] { return m_Interrupted; });
    m_Interrupted = false;
    return !interrupted;
}

void Pause::interrupt()
{
    {
        const std::lock_guard lock(m_Mutex);
        m_Interrupted = true;
    }
    m_Wake.notify_all();
}

#endif

InterruptHandle::InterruptHandle(std::shared_ptr<Pause> pause) : m_Pause(std::move(pause)) {}

void InterruptHandle::interrupt() const { m_Pause->interrupt(); }

InterruptHandle currentThreadInterruptHandle() { return InterruptHandle(threadPause()); }

bool sleepInterruptibly(std::chrono::milliseconds duration) { return threadPause()->sleep(duration); }

} // namespace dashkin
