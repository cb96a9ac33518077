// SPDX-License-Identifier: MIT
// The pure half of the POSIX backend: which device a port name selects and
// the termios a set of line settings becomes. No I/O, so it is tested
// without hardware. Win32Settings.h is its counterpart.
#pragma once

#include "LineSettings.h"
#include "PortName.h"

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dashkin::native {

// "\\.\com<N>" selects the path in DASHKIN_COM<N>, else /dev/ttyS<N-1>. Any
// other name has no device.
std::optional<std::string> devicePath(const std::string& name, const Environment& environment);

std::optional<speed_t> speedFor(std::int32_t baud);

// base with raw mode, receiver on, modem-control lines ignored, no flow
// control and the given line settings; nothing when a setting is not one
// this platform can apply.
std::optional<termios> makeTermios(const termios& base, const LineSettings& settings);

// Whether the driver kept every setting that makeTermios chose.
bool sameLineSettings(const termios& wanted, const termios& actual);

} // namespace dashkin::native
