// SPDX-License-Identifier: MIT
// The port names the library takes, "\\.\com<N>", and the mapping a user
// gives one in DASHKIN_COM<N>. Pure and the same on every platform: each
// backend decides what a mapping means to it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dashkin::native {

// Looks a variable up, as std::getenv does; tests pass their own.
using Environment = std::function<const char*(const char*)>;

// N for "\\.\com<N>" in its canonical decimal form, 1 <= N <=
// DASHKIN_HIGHEST_PORT; nothing for any other name.
std::optional<int> portNumber(std::string_view name);

// What DASHKIN_COM<N> holds for "\\.\com<N>"; nothing when the name is not
// a port name or the variable is unset or empty.
std::optional<std::string> portMapping(std::string_view name, const Environment& environment);

} // namespace dashkin::native
