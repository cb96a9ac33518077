// SPDX-License-Identifier: MIT
#include "Interrupt.h"

#include <condition_variable>
#include <mutex>

namespace dashkin {

struct InterruptState {
    std::mutex mutex;
    std::condition_variable wake;
    bool interrupted = false;
};

namespace {

const std::shared_ptr<InterruptState>& threadState()
{
    thread_local const auto state = std::make_shared<InterruptState>();
    return state;
}

} // namespace

InterruptHandle::InterruptHandle(std::shared_ptr<InterruptState> state) : m_State(std::move(state)) {}

void InterruptHandle::interrupt() const
{
    {
        const std::lock_guard lock(m_State->mutex);
        m_State->interrupted = true;
    }
    m_State->wake.notify_all();
}

InterruptHandle currentThreadInterruptHandle() { return InterruptHandle(threadState()); }

bool sleepInterruptibly(std::chrono::milliseconds duration)
{
    InterruptState& state = *threadState();
    std::unique_lock lock(state.mutex);
    const bool interrupted = state.wake.wait_for(lock, duration, [&] { return state.interrupted; });
    state.interrupted = false;
    return !interrupted;
}

} // namespace dashkin
