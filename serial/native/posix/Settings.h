// SPDX-License-Identifier: MIT
// The pure half of the POSIX backend: which device a port name selects and
// the termios a set of line settings becomes. No I/O, so it is tested
// without hardware. win32/Settings.h is its counterpart.
#pragma once

#include "LineSettings.h"
#include "PortName.h"
#include "Termios2.h"

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace dashkin::native {

// "\\.\com<N>" selects the path in DASHKIN_COM<N>, else /dev/ttyS<N-1>. Any
// other name has no device.
std::optional<std::string> devicePath(const std::string& name, const Environment& environment);

// The symbolic speed of a rate; nothing for a rate that has none.
std::optional<speed_t> speedFor(std::int32_t baud);

// What an open applies: termios for a rate with a symbolic speed, as ever;
// termios2 with the rate as a number (Linux) for any other.
using PosixLine = std::variant<termios, Termios2>;

// base with raw mode, receiver on, modem-control lines ignored, no flow
// control and the given line settings; nothing when a setting is not one
// this platform can apply.
std::optional<PosixLine> makeLine(const termios& base, const LineSettings& settings);

// Whether the driver kept every setting that makeLine chose, the rate
// included: a driver that rounds a rate to one it can make has not kept it.
bool sameLineSettings(const termios& wanted, const termios& actual);
bool sameLineSettings(const Termios2& wanted, const Termios2& actual);

} // namespace dashkin::native
