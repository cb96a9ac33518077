// SPDX-License-Identifier: MIT
#include "Memory.h"

#include <fstream>
#include <string>

namespace vellmar::test {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::size_t statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole name match, not just its beginning.
        if (line.starts_with(name + ":")) {
            // stoull skips the blanks and stops before the unit: "1234 kB" gives 1234 * 1024 =
            // 1263616.
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return 0;
}

} // namespace

std::size_t residentMemory()
{
    return statusBytes("VmRSS");
}

std::size_t peakResidentMemory()
{
    return statusBytes("VmHWM");
}

void resetPeakResidentMemory()
{
    // The temporary stream is flushed and closed within this statement, so the reset has been
    // requested on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace vellmar::test
