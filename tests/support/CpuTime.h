// SPDX-License-Identifier: MIT
// What the test process has spent on a CPU, for tests that check that a
// wait does not spin.
#pragma once

#include <chrono>

namespace vellmar::test {

// CPU time (user and system) used by this whole process so far.
std::chrono::microseconds processCpuTime();

} // namespace vellmar::test
