// SPDX-License-Identifier: MIT
// The line settings a user gives a port in DASHKIN_COM<N>_SETTINGS, which
// take the place of the ones its caller asked for: SPEED alone (the
// caller's framing kept) or SPEED,FRAMING, as in 115200 or 57600,7E1. Pure
// and the same on every platform, like PortName.h beside it.
#pragma once

#include "LineSettings.h"
#include "PortName.h"

#include <optional>
#include <string>
#include <string_view>

namespace dashkin::native {

struct SettingsVariable {
    std::string name; // DASHKIN_COM<N>_SETTINGS
    std::string value;
};

// The settings variable of "\\.\com<N>"; nothing when the name is not a
// port name or the variable is unset or empty, as for DASHKIN_COM<N>.
std::optional<SettingsVariable> settingsVariable(std::string_view device, const Environment& environment);

// SPEED is a positive decimal number that fits the open's baud argument,
// written without sign, blanks or leading zeros. FRAMING is data bits 5 to
// 8, a parity letter N, O, E, M or S in either case, and stop bits 1, 1.5
// or 2: 8N1, 7e1, 5N1.5. Nothing for any other text. Whether the device
// takes the rate is its driver's to say.
std::optional<LineSettings> parseLineSettings(std::string_view text, const LineSettings& callers);

// The library's own lines for a port that does not open because of its
// settings variable. The value is outside input: every byte that could end
// the line or drive the console is written as an escape.
std::string malformedSettingsLine(const SettingsVariable& variable);
std::string rawBridgeSettingsLine(const SettingsVariable& variable);

} // namespace dashkin::native
