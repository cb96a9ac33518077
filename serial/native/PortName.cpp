// SPDX-License-Identifier: MIT
#include "PortName.h"

#include "dashkin.h"

#include <charconv>

namespace dashkin::native {

namespace {

// Turns a device name into its port number and looks up what the environment maps that port to.
// portMapping() goes through portNumber() first, so the environment is asked only about names in
// the accepted form.
constexpr std::string_view kPrefix = "\\\\.\\com";

} // namespace

std::optional<int> portNumber(std::string_view name)
{
    if (!name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(kPrefix.size());
    // Only the canonical decimal form of a positive number; from_chars
    // alone would also take a minus sign.
    if (digits.empty() || digits.front() < '1' || digits.front() > '9') {
        return std::nullopt;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The digits must be used up to the end: from_chars reads 3 from "3x" without an error. A
    // number too large for int comes back as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || number > DASHKIN_HIGHEST_PORT) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> portMapping(std::string_view name, const Environment& environment)
{
    const auto number = portNumber(name);
    if (!number) {
        return std::nullopt;
    }
    const std::string variable = "DASHKIN_COM" + std::to_string(*number);
    const char* mapped = environment(variable.c_str());
    if (mapped == nullptr || *mapped == '\0') {
        return std::nullopt;
    }
    return std::string(mapped);
}

} // namespace dashkin::native
