// SPDX-License-Identifier: MIT
// Console text as lines, and bytes written out readably.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace vellmar::test {

// The lines of text without their line ends; a last line without one
// counts too.
std::vector<std::string> splitLines(const std::string& text);

std::string bytes(std::initializer_list<int> values);
// "00 0A FF": two hex digits a byte, for messages that show every byte.
std::string hex(const std::string& bytes);

} // namespace vellmar::test
