// SPDX-License-Identifier: MIT
// C++ threads cannot be interrupted in a sleep, so threads that need it sleep
// in a Pause: another thread can end the sleep early, and the sleep then
// reports it. Each thread has a pause of its own, reached through
// sleepInterruptibly() and its InterruptHandle; a thread that another object
// owns may sleep in a pause of that object instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#if !defined(__linux__)
#include <condition_variable>
#include <mutex>
#endif

namespace dashkin {

class Pause {
public:
    // Sleeps for the given time, or less when a signal handler ran meanwhile.
    // Returns false, with the request consumed, when the pause was
    // interrupted before or during the sleep. One thread at a time.
    bool sleep(std::chrono::milliseconds duration);
    // Ends the current or the next sleep. Any thread.
    void interrupt();

private:
#if defined(__linux__)
    // The futex word: 1 while a request waits.
    std::atomic<std::uint32_t> m_Interrupted{0};
#else
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Interrupted = false;
#endif
};

class InterruptHandle {
public:
    // Wakes the thread's current or next interruptible sleep.
    void interrupt() const;

private:
    friend InterruptHandle currentThreadInterruptHandle();
    explicit InterruptHandle(std::shared_ptr<Pause> pause);

    std::shared_ptr<Pause> m_Pause;
};

// The handle of the calling thread; it stays usable after the thread ends.
InterruptHandle currentThreadInterruptHandle();

// Sleeps in the calling thread's own pause (Pause::sleep).
bool sleepInterruptibly(std::chrono::milliseconds duration);

} // namespace dashkin
