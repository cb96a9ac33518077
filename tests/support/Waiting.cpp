// SPDX-License-Identifier: MIT
#include "Waiting.h"

#include <future>
#include <memory>
#include <thread>

namespace vellmar::test {

// Bounds a wait by a timeout and answers with a bool: waitUntil polls on the caller's thread,
// while finishesWithin runs the body on a detached thread and waits on a future.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        // Tested after the condition, so even a zero timeout evaluates the condition once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
}

bool finishesWithin(std::function<void()> body, std::chrono::milliseconds timeout)
{
    // Shared with the thread, so the promise outlives this call when the body finishes after the
    // timeout.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

} // namespace vellmar::test
