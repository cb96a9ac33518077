// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include "dashkin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace dashkin::native {

namespace {

// Reads line settings from a port's environment variable and words the messages for a value that
// cannot be used. settingsVariable() fetches the name and value, parseLineSettings() turns text
// such as 9600,7E1 into settings on top of the caller's, and the two message functions share one
// quoted form of the variable.
constexpr std::array kParityLetters = std::to_array<std::pair<char, std::int32_t>>({
    {'N', DASHKIN_PARITY_NONE},
    {'O', DASHKIN_PARITY_ODD},
    {'E', DASHKIN_PARITY_EVEN},
    {'M', DASHKIN_PARITY_MARK},
    {'S', DASHKIN_PARITY_SPACE},
});

constexpr std::array kStopBits = std::to_array<std::pair<std::string_view, std::int32_t>>({
    {"1", DASHKIN_STOPBITS_ONE},
    {"1.5", DASHKIN_STOPBITS_ONE5},
    {"2", DASHKIN_STOPBITS_TWO},
});

// Takes plain digits without a sign, a space or a leading zero, so 0 itself is refused.
std::optional<std::int32_t> parseSpeed(std::string_view text)
{
    if (text.empty() || text.front() < '1' || text.front() > '9') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
        // 2147483647 passes and 2147483648 is refused.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

// Expects a data bits digit, a parity letter in either case and then the stop bits: 7e1.5 gives 7,
// even and 1.5. settings is written only once all three are known, so a refusal leaves it
// untouched.
bool parseFraming(std::string_view text, LineSettings& settings)
{
    if (text.size() < 3 || text[0] < '5' || text[0] > '8') {
        return false;
    }
    const char letter = text[1] >= 'a' && text[1] <= 'z' ? static_cast<char>(text[1] - 'a' + 'A') : text[1];
    const auto parity = std::ranges::find(kParityLetters, letter, &std::pair<char, std::int32_t>::first);
    // The whole rest of the text has to equal an entry, so 8N10 is refused although it starts like
    // 8N1.
    const auto stop = std::ranges::find(kStopBits, text.substr(2), &std::pair<std::string_view, std::int32_t>::first);
    if (parity == kParityLetters.end() || stop == kStopBits.end()) {
        return false;
    }
    settings.dataBits = text[0] - '0';
    settings.parity = parity->second;
    settings.stopBits = stop->second;
    return true;
}

// Printable ASCII as it is, all else as \xHH; the quote and the backslash
// escaped too, so that the quoted value reads back unambiguously.
std::string quoted(std::string_view value)
{
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : value) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index outside kHex; as unsigned, 0xE9 gives \xe9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text + "\"";
}

std::string variableText(const SettingsVariable& variable)
{
    return "###ERROR:  " + variable.name + "=" + quoted(variable.value);
}

} // namespace

std::optional<SettingsVariable> settingsVariable(std::string_view device, const Environment& environment)
{
    const auto number = portNumber(device);
    if (!number) {
        return std::nullopt;
    }
    std::string name = "DASHKIN_COM" + std::to_string(*number) + "_SETTINGS";
    const char* value = environment(name.c_str());
    // An empty variable counts as unset, so it is not handed on as a value to parse.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return SettingsVariable{std::move(name), value};
}

std::optional<LineSettings> parseLineSettings(std::string_view text, const LineSettings& callers)
{
    const std::size_t comma = text.find(',');
    // Without a comma the position is npos, and substr then takes the whole text as the speed.
    const auto speed = parseSpeed(text.substr(0, comma));
    if (!speed) {
        return std::nullopt;
    }
    // Starts from the caller's settings, so a speed alone, such as 9600, keeps their framing. Once
    // there is a comma the framing must be complete: "9600," is refused.
    LineSettings settings = callers;
    settings.baud = *speed;
    if (comma != std::string_view::npos && !parseFraming(text.substr(comma + 1), settings)) {
        return std::nullopt;
    }
    return settings;
}

std::string malformedSettingsLine(const SettingsVariable& variable)
{
    return variableText(variable) + " is not a speed and framing such as 115200,8N1";
}

std::string rawBridgeSettingsLine(const SettingsVariable& variable)
{
    return variableText(variable) + " is not for a tcp:// port: a raw TCP bridge keeps its own settings";
}

} // namespace dashkin::native
