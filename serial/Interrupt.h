// SPDX-License-Identifier: MIT
// C++ threads cannot be interrupted in a sleep, so threads that need it sleep
// through sleepInterruptibly(): another thread holding that thread's
// InterruptHandle can wake it early, and the sleep then reports it.
#pragma once

#include <chrono>
#include <memory>

namespace dashkin {

struct InterruptState;

class InterruptHandle {
public:
    // Wakes the thread's current or next interruptible sleep.
    void interrupt() const;

private:
    friend InterruptHandle currentThreadInterruptHandle();
    explicit InterruptHandle(std::shared_ptr<InterruptState> state);

    std::shared_ptr<InterruptState> m_State;
};

// The handle of the calling thread; it stays usable after the thread ends.
InterruptHandle currentThreadInterruptHandle();

// Sleeps for the given time. Returns false, with the request consumed, when
// the thread was interrupted before or during the sleep.
bool sleepInterruptibly(std::chrono::milliseconds duration);

} // namespace dashkin
