// SPDX-License-Identifier: MIT
// Waiting on a condition with a deadline, never on a fixed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace vellmar::test {

using namespace std::chrono_literals;

// Generous: the machines are shared and slow, and a deadline only matters
// when something is broken.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

// Polls condition until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDeadline);

// Runs body on its own thread; false when it did not finish in time (the
// thread is then left behind, and the test is failing anyway).
bool finishesWithin(std::function<void()> body, std::chrono::milliseconds timeout = kDeadline);

} // namespace vellmar::test
