// SPDX-License-Identifier: MIT
#include "Text.h"

#include <cstdio>

namespace vellmar::test {

// Cuts text into lines and builds or prints byte strings for checks and their messages.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // "a\nb" gives a and b; "a\n" gives only a, and empty text gives no lines.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (const int value : values) {
        result += static_cast<char>(value);
    }
    return result;
}

std::string hex(const std::string& bytes)
{
    std::string result;
    char digits[4];
    for (const char byte : bytes) {
        // Without the cast a negative char such as 0xFF would widen to FFFFFFFF and be cut short.
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(byte));
        result += digits;
    }
    if (!result.empty()) {
        result.pop_back();
    }
    return result;
}

} // namespace vellmar::test
