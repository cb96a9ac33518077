// SPDX-License-Identifier: MIT
// What the test process holds in memory, for tests that check that what a
// peer sends does not make it grow.
#pragma once

#include <cstddef>

namespace vellmar::test {

// Resident bytes now, and their peak since the last reset.
std::size_t residentMemory();
std::size_t peakResidentMemory();
// Makes the peak what the process holds now.
void resetPeakResidentMemory();

} // namespace vellmar::test
