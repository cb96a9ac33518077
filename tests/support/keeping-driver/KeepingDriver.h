// SPDX-License-Identifier: MIT
// A test double, preloaded into a program under test: it stands in for the
// driver of one pseudo-terminal as a UART's driver would be, keeping the
// data bits and parity it is given, which the pty driver itself forces to
// 8 without parity. Settings still reach the pty, so its rate and stop bits
// are real. It logs what was applied, one line each ("115200 7E1"), and
// can refuse a rate or make another one in its place, as a driver that
// cannot make a rate does.
//
// Set by the test in the program's environment:
//   VELLMAR_DRIVER_DEVICE   the pty slave's path: only that device is touched
//   VELLMAR_DRIVER_LOG      the file the lines are appended to
//   VELLMAR_DRIVER_REFUSES  a rate that a set fails with (EINVAL)
//   VELLMAR_DRIVER_MAKES    ASKED=MADE: a set of rate ASKED makes MADE
//
// Two files, because the kernel's termios header, for the rates as numbers,
// clashes with the C library's; this header uses neither.
#pragma once

#include <cstdint>

namespace keeping {

// The settings as the kernel holds them (termios2), saved whole.
struct Saved {
    alignas(4) unsigned char bytes[64];
};

bool isDevice(int fd);

// What the kernel holds now, to put back when a set is refused.
Saved save(int fd);

// After a set that reached the kernel: applies the rate rules, logs, and
// remembers the framing asked for. 0, or -1 with errno set.
int afterSet(int fd, std::uint32_t askedCflag, const Saved& before);

// The flags the kernel reports, with the framing last asked for in place
// of what the pty driver made of it.
std::uint32_t keptCflag(std::uint32_t actualCflag);

} // namespace keeping
