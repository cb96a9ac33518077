// SPDX-License-Identifier: MIT
#include "CpuTime.h"

#include <sys/resource.h>

namespace vellmar::test {

// Adds the user and system time that getrusage reports for all threads of the process together,
// each converted from seconds plus microseconds.
std::chrono::microseconds processCpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

} // namespace vellmar::test
